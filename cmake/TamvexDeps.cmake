# Third-party packages, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg DBus Test)
# Qt Test hands its users definitions of their own source and build folders, which no code here
# reads; they put absolute paths on every compile line and defeat the compiler cache across checkouts.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)
# The web engine and the scene graph it draws with: linked by the web player module alone.
find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets Quick)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(X11 REQUIRED)
# Pictures read row by row at the size they are shown (the process has the library through Qt).
find_package(PNG REQUIRED)

pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

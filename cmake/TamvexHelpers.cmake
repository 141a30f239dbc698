# Adds every direct child folder of DIR that holds a CMakeLists.txt (and DIR itself when it has one).
function(tamvex_add_subdirs dir)
  if(EXISTS ${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Precompiled headers. KIND is "std" (standard library + nlohmann), "qt" (std + the most used Qt headers)
# or "boost" (std + Asio/Beast). Building one costs a good part of a minute of CPU, so each kind is
# built once (the tamvex_pch_KIND targets below) and reused by every target of that kind.
# An empty KIND is "std"; "none" leaves the target without one (flags of its own that the header
# would not match).
function(tamvex_pch target kind)
  if(NOT kind)
    set(kind std)
  elseif(kind STREQUAL "none")
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM tamvex_pch_${kind})
  tamvex_pch_flags(${target} PRIVATE ${kind})
  # The header declares the JSON code that tamvex_json holds.
  target_link_libraries(${target} PRIVATE tamvex_json)
  # A flag or definition that differs from the header's makes the compiler skip it silently.
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

# What a precompiled header and its users must have alike: Qt asks its users for -fPIC, which would
# stand against the programs' -fPIE; some packages define _REENTRANT, which the standard headers read.
function(tamvex_pch_flags target scope kind)
  target_compile_options(${target} ${scope} -fPIC)
  target_compile_definitions(${target} ${scope} _REENTRANT)
  if(kind STREQUAL "boost")
    target_compile_definitions(${target} ${scope} ${TAMVEX_BOOST_NET_DEFINITIONS})
  endif()
endfunction()

# Asio, its TLS layer and Beast in their separate-compilation mode: header-only, every unit on the
# stack generated the libraries' own non-template code again, about half of what a WebSocket unit
# compiled. The tamvex_boost_net library below compiles it once; each user of the stack links it and
# so gets these definitions, which the boost precompiled header is built with too.
set(TAMVEX_BOOST_NET_DEFINITIONS BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_SEPARATE_COMPILATION
    BOOST_BEAST_SEPARATE_COMPILATION)

# Unity builds: the sources of one target are compiled a few at a time as one unit, so the headers
# they share (the application state, the element layer, the fixtures, GoogleTest) are parsed and
# their inline code generated once per batch rather than once per file: a clean build takes about a
# quarter less CPU. An edit recompiles its whole batch, so batches stay small. Targets on the Asio/Beast
# header are left alone: their units were split to keep the longest compile short.
# TAMVEX_UNITY=OFF compiles every file on its own (to find a file that misses an include).
option(TAMVEX_UNITY "Compile the sources of a target in batches" ON)
# These files compile alone: each defines a file-local helper under a name that another file of its
# target, or a namespace it sees, uses too (rich_text_view.cpp's Layer); or (pulse_lib.cpp) defines the
# names its header turns into macros.
set(TAMVEX_UNITY_ALONE
    client/src/actions/mention_tokens.cpp
    client/src/app/chat/channel_loads.cpp
    client/src/app/security/commands.cpp
    client/src/app/stickers/pack_requests.cpp
    client/src/app/streams/watch.cpp
    client/src/app/voice/events.cpp
    client/src/emoji/emoji_lookup.cpp
    client/src/links/gif_links.cpp
    client/src/links/link_targets.cpp
    client/src/platform/audio_backend/pulse_lib.cpp
    client/src/records/detail/values.cpp
    client/src/records/message.cpp
    client/src/records/profile.cpp
    client/src/records/state.cpp
    client/src/records/sticker.cpp
    client/src/ui/chat/rich_text_view.cpp
    client/src/ui/menus/small_popups.cpp
    client/src/ui/nav/member_list.cpp
    client/src/ui/pickers/expression_picker.cpp
    client/src/ui/pickers/sticker_tab.cpp
    client/src/ui/settings/stickers_page.cpp
    framework/tfw/testing/harness.cpp)
list(TRANSFORM TAMVEX_UNITY_ALONE PREPEND ${PROJECT_SOURCE_DIR}/)
function(tamvex_unity target kind)
  if(NOT TAMVEX_UNITY OR kind STREQUAL "boost")
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # In a unity file a test's own anonymous namespace is no longer its main file's, which the
  # compiler warns of for every fixture; the batch is one unit, so the warning tells nothing.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set_source_files_properties(${TAMVEX_UNITY_ALONE} TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# A static library of the client: tamvex_library(NAME SOURCES a.cpp ... DEPS other_targets ...
# [PCH std|qt|boost|none]), with the std precompiled header unless it names another.
# Headers are included from client/src ("records/user.h").
function(tamvex_library name)
  cmake_parse_arguments(A "" "PCH" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/client/src)
  target_link_libraries(${name} PUBLIC nlohmann_json::nlohmann_json Threads::Threads ${A_DEPS})
  tamvex_pch(${name} "${A_PCH}")
  tamvex_unity(${name} "${A_PCH}")
endfunction()

# The flags of code that only the tests run (tests, their fixtures, the test server): the tests link
# with --strip-debug, so debug info compiled into that code is thrown away, and -Og compiles it in
# about three quarters of the time -O1 takes. -Og's shallower flow analysis warns of uninitialised
# values in the standard headers (std::function in <regex>, std::expected) that -O1 and -O2 see are
# set; the program's own code keeps that warning. With TAMVEX_TEST_DEBUG_INFO or the sanitizers the
# code keeps -O1 and the build type's debug info, as the sanitizer reports and a debugger want them.
# OPTIMIZE OFF keeps the build type's optimisation (the test server, which benchmarks also time); then
# SOURCES names the files of the target that no benchmark times, which take the tests' optimisation.
function(tamvex_test_flags target)
  cmake_parse_arguments(A "" "OPTIMIZE" "SOURCES" ${ARGN})
  if(NOT DEFINED A_OPTIMIZE)
    set(A_OPTIMIZE ON)
  endif()
  tamvex_test_options(opts ${A_OPTIMIZE})
  target_compile_options(${target} PRIVATE ${opts})
  if(A_SOURCES)
    tamvex_test_options(opts ON)
    set_source_files_properties(${A_SOURCES} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${opts}")
  endif()
endfunction()
function(tamvex_test_options out optimize)
  if(TAMVEX_TEST_DEBUG_INFO OR TAMVEX_SANITIZE)
    set(opts "")
    if(optimize)
      set(opts $<$<NOT:$<CONFIG:Debug>>:-O1>)
    endif()
  elseif(optimize)
    set(opts "$<$<NOT:$<CONFIG:Debug>>:-Og;-g0;-Wno-maybe-uninitialized>")
  else()
    set(opts $<$<NOT:$<CONFIG:Debug>>:-g0>)
  endif()
  set(${out} "${opts}" PARENT_SCOPE)
endfunction()

# The order of a first test run (ctest starts the costliest first): the live groups, then the tests
# labelled slow (real-clock sound and waits of many seconds), then the rest.
set(TAMVEX_LIVE_TEST_COST 20)
set(TAMVEX_SLOW_TEST_COST 10)
# What a test holds of the machine while it runs, when ctest is given the resource file of
# scripts/run-tests (ctest ignores these otherwise): a core, or one of the places for a test that
# mostly waits on the real clock (the live groups, the tests labelled slow, a program marked
# WAITS), which the resource file counts apart. On two cores a slot per waiting test left a core
# idle for most of the suite.
set(TAMVEX_CORE_TEST_RESOURCE "cores:1")
set(TAMVEX_WAIT_TEST_RESOURCE "waits:1")

# The sanitizers slow a test's own work two to three times (a whole-window repaint test 21 s -> 43 s
# on a quiet machine): its run and its listing may take that much longer than the plain build's.
if(TAMVEX_SANITIZE)
  set(TAMVEX_TEST_TIME_FACTOR 3)
else()
  set(TAMVEX_TEST_TIME_FACTOR 1)
endif()

# A GoogleTest executable, discovered per test with the given labels:
# tamvex_test(NAME SOURCES ... DEPS ... LABELS unit|ui|net|e2e|slow ... [TIMEOUT s] [LOCK name ...]
# [PCH std|qt|boost|none] [WAITS]), with the std precompiled header unless it names another.
# WAITS: the program's tests spend most of their time waiting on the real clock, a tenth of a core or
# less (the tests labelled slow do too).
# LOCK keeps tests that share one global resource from running together: "x11_keyboard" for those
# that press keys or grab them, "x11_screen" for those that map windows or read or resize the screen.
function(tamvex_test name)
  cmake_parse_arguments(A "WAITS" "TIMEOUT;PCH" "SOURCES;DEPS;LABELS;LOCK" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${TAMVEX_TEST_TIME_FACTOR}")
  math(EXPR _discovery_timeout "60 * ${TAMVEX_TEST_TIME_FACTOR}")
  add_executable(${name} ${A_SOURCES})
  # Built once; an object of it is linked whole, so its test environment registers in every program.
  if(NOT TARGET tamvex_test_run_end)
    add_library(tamvex_test_run_end OBJECT ${PROJECT_SOURCE_DIR}/tests/testing/run_end.cpp)
    target_link_libraries(tamvex_test_run_end PRIVATE GTest::gtest)
    tamvex_test_flags(tamvex_test_run_end)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} tamvex_test_run_end GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${TAMVEX_GENERATED_DIR})
  # The tests' own code gains little from -O2; what they test is built as the program is.
  tamvex_test_flags(${name})
  # The libraries' debug info would be nine tenths of every test program (over a hundred megabytes)
  # and half its link; the symbols stay for backtraces.
  if(NOT TAMVEX_TEST_DEBUG_INFO AND NOT TAMVEX_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
  elseif(TAMVEX_SANITIZE)
    # Sanitizer reports need the lines; compressed, a hundred test programs fit in a third of the disk.
    # Linked at a fixed address: the sanitizers' per-check data is a quarter of a gigabyte of pointers,
    # which a position-independent program relocates (and so copies) at every start, in every test.
    target_link_options(${name} PRIVATE -Wl,--compress-debug-sections=zlib -no-pie)
  endif()
  if(NOT A_PCH)
    tamvex_pch(${name} test_std)
  elseif(A_PCH STREQUAL "std" OR A_PCH STREQUAL "qt")
    tamvex_pch(${name} "test_${A_PCH}")
  else()
    tamvex_pch(${name} "${A_PCH}")
  endif()
  tamvex_unity(${name} "${A_PCH}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${_discovery_timeout}
    PROPERTIES TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  # The labels and locks are set after discovery: a list value among the discovery's properties is
  # split, its parts pair up with the properties after it, and the time-out, environment and lock
  # are lost (two locks kept only the first, so a test that fakes keys ran beside the others that do).
  set(_labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  set(_lock "")
  if(A_LOCK)
    set(_lock " RESOURCE_LOCK \"${A_LOCK}\"")
  endif()
  # A fresh build folder has no record of the tests' times, and ctest then starts them in the order
  # they are listed: the slow ones, listed late, would run on alone at the end.
  set(_cost "")
  set(_resource ${TAMVEX_CORE_TEST_RESOURCE})
  if("slow" IN_LIST A_LABELS)
    set(_cost " COST ${TAMVEX_SLOW_TEST_COST}")
    set(_resource ${TAMVEX_WAIT_TEST_RESOURCE})
  elseif(A_WAITS)
    set(_resource ${TAMVEX_WAIT_TEST_RESOURCE})
  endif()
  file(WRITE "${_labels_file}"
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\"${_lock}${_cost} RESOURCE_GROUPS \"${_resource}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_file}")
endfunction()

# Code that several test programs share (fixtures, test windows): compiled once, with the tests'
# flags, and linked by each program that uses it.
function(tamvex_test_support name)
  cmake_parse_arguments(A "" "PCH" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/tests PRIVATE ${TAMVEX_GENERATED_DIR})
  tamvex_test_flags(${name})
  tamvex_pch(${name} "${A_PCH}")
  tamvex_unity(${name} "${A_PCH}")
endfunction()

# A Google Benchmark executable (built, never run by the tests), compiled as the program is, with
# the qt precompiled header unless it names another: tamvex_bench(NAME SOURCES ... DEPS ... [PCH kind])
function(tamvex_bench name)
  cmake_parse_arguments(A "" "PCH" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench
                             ${TAMVEX_GENERATED_DIR})
  if(NOT A_PCH)
    set(A_PCH qt)
  endif()
  tamvex_pch(${name} ${A_PCH})
  tamvex_unity(${name} ${A_PCH})
endfunction()

# The targets that build the precompiled headers, with the flags and definitions of their users.
set(TAMVEX_STD_HEADERS <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <functional>
    <map> <memory> <mutex> <optional> <span> <string> <string_view> <unordered_map> <utility>
    <variant> <vector> <nlohmann/json.hpp>)
# The shared headers add the declarations of the JSON code in tamvex_json, which their users link
# (tamvex_pch). A target with a header of its own (the sanitized fuzz copy) compiles its own.
set(TAMVEX_SHARED_HEADERS ${TAMVEX_STD_HEADERS} ${PROJECT_SOURCE_DIR}/cmake/json_instances.h)
foreach(kind std qt boost)
  add_library(tamvex_pch_${kind} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
  target_link_libraries(tamvex_pch_${kind} PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  tamvex_pch_flags(tamvex_pch_${kind} PRIVATE ${kind})
endforeach()
target_precompile_headers(tamvex_pch_std PRIVATE ${TAMVEX_SHARED_HEADERS})
target_link_libraries(tamvex_pch_qt PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets)
# The Qt headers the sources include most, rather than all of QtCore and QtGui: every compile that
# uses the header loads it whole, and the whole modules took longer to load in each compile than
# these (1.45 s against 1.05 s of CPU), while the few other headers cost their users less than that.
set(_qt_headers <QtCore/QBuffer> <QtCore/QByteArray> <QtCore/QChar> <QtCore/QCoreApplication>
    <QtCore/QDateTime> <QtCore/QDir> <QtCore/QElapsedTimer> <QtCore/QEvent> <QtCore/QEventLoop>
    <QtCore/QFile> <QtCore/QList> <QtCore/QMimeData> <QtCore/QObject> <QtCore/QPointF> <QtCore/QPointer>
    <QtCore/QRect> <QtCore/QRectF> <QtCore/QSizeF> <QtCore/QString> <QtCore/QStringList> <QtCore/QThread>
    <QtCore/QTimer> <QtCore/QUrl> <QtGui/QClipboard> <QtGui/QColor> <QtGui/QFont> <QtGui/QFontMetricsF>
    <QtGui/QGlyphRun> <QtGui/QGuiApplication> <QtGui/QImage> <QtGui/QImageReader> <QtGui/QImageWriter>
    <QtGui/QKeyEvent> <QtGui/QLinearGradient> <QtGui/QPainter> <QtGui/QPainterPath> <QtGui/QRawFont>
    <QtGui/QRegion> <QtGui/QScreen> <QtGui/QTextLayout> <QtGui/QWindow> <QtWidgets/QApplication>
    <QtWidgets/QWidget>)
target_precompile_headers(tamvex_pch_qt PRIVATE ${TAMVEX_SHARED_HEADERS} ${_qt_headers})
target_link_libraries(tamvex_pch_boost PRIVATE Boost::system OpenSSL::SSL)
target_precompile_headers(tamvex_pch_boost PRIVATE ${TAMVEX_SHARED_HEADERS} <boost/asio.hpp> <boost/beast.hpp>
                          <boost/asio/ssl.hpp> <boost/beast/websocket/ssl.hpp>)

# The JSON code every unit would otherwise compile again (cmake/json_instances.h).
add_library(tamvex_json STATIC ${PROJECT_SOURCE_DIR}/cmake/json_value.cpp ${PROJECT_SOURCE_DIR}/cmake/json_reader.cpp
            ${PROJECT_SOURCE_DIR}/cmake/json_writer.cpp)
target_link_libraries(tamvex_json PUBLIC nlohmann_json::nlohmann_json)
target_precompile_headers(tamvex_json REUSE_FROM tamvex_pch_std)
tamvex_pch_flags(tamvex_json PRIVATE std)

add_library(tamvex_boost_net STATIC ${PROJECT_SOURCE_DIR}/cmake/boost_net.cpp)
target_compile_definitions(tamvex_boost_net PUBLIC ${TAMVEX_BOOST_NET_DEFINITIONS})
target_link_libraries(tamvex_boost_net PUBLIC Boost::system OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# The tests' precompiled headers: the std and qt kinds with GoogleTest and GoogleMock, which every
# test file includes (about a second of CPU a file). A test that asks for std or qt gets test_std or
# test_qt.
foreach(kind std qt)
  add_library(tamvex_pch_test_${kind} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
  target_link_libraries(tamvex_pch_test_${kind} PRIVATE nlohmann_json::nlohmann_json Threads::Threads
                        GTest::gmock GTest::gtest)
  tamvex_pch_flags(tamvex_pch_test_${kind} PRIVATE ${kind})
endforeach()
target_precompile_headers(tamvex_pch_test_std PRIVATE ${TAMVEX_SHARED_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
target_link_libraries(tamvex_pch_test_qt PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets)
target_precompile_headers(tamvex_pch_test_qt PRIVATE ${TAMVEX_SHARED_HEADERS} ${_qt_headers} <gtest/gtest.h>
                          <gmock/gmock.h>)

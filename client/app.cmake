# The client program. Its modules are libraries; this links them into the executable.
if(NOT TARGET tamvex_ui)
  return()
endif()
tamvex_library(tamvex_entry SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/main/entry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/main/startup_trace.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/main/settle.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/main/session_bus.cpp
  DEPS tamvex_ui tamvex_app tamvex_crash tamvex_diagnostics tamvex_incident tamvex_net tamvex_tasks tamvex_theme
       tamvex_tray tamvex_file_dialog tamvex_qt_texts tamvex_voice_hotkeys tamvex_x11_errors Qt6::Widgets Qt6::DBus X11::xcb
  PCH qt)
add_executable(tamvex-vendrimoor-native ${CMAKE_CURRENT_SOURCE_DIR}/src/main/main.cpp)
target_link_libraries(tamvex-vendrimoor-native PRIVATE tamvex_entry)
# Before main() the loader looks every symbol up through the program's libraries in the order they
# are named: those most symbols come from go first (the crypto library's own ~3,700 lookups, then
# Qt's and the C++ library's), not after the small ones each lookup used to pass first.
# The sanitizers' runtime must stay the first.
if(NOT TAMVEX_SANITIZE)
  target_link_options(tamvex-vendrimoor-native PRIVATE LINKER:--push-state,--no-as-needed -lcrypto -lQt6Core
                      -lQt6Gui -lstdc++ -lm -lc -lQt6Widgets LINKER:--pop-state)
endif()
# The compiler puts the static constructors (and main) in .text.startup and the cold paths in
# .text.unlikely; lld merges them into .text in input order, so the constructors of some fifty units
# sit spread over the whole code and each one pages in its own part of it before main(). Kept apart,
# they share a few pages, and the cold code no longer dilutes the pages the start runs. (The GNU
# linker groups them so by itself.)
if(LLD_PROGRAM)
  target_link_options(tamvex-vendrimoor-native PRIVATE LINKER:-z,keep-text-section-prefix)
endif()
# The web player module sits beside the program, which loads it when a player first opens.
if(TARGET tamvex_web_player)
  add_dependencies(tamvex-vendrimoor-native tamvex_web_player)
endif()
# So is the noise suppressor with its model.
if(TARGET tamvex_dfn)
  add_dependencies(tamvex-vendrimoor-native tamvex_dfn)
endif()

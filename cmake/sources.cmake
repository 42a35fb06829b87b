# hinoki's source files, written out once: the Linux build (CMakeLists.txt,
# converters/) and the browser build (web/browser/) take their lists from
# here. Paths are relative to the source tree's root; a product file that
# is in no list stops the configuration (hinoki_check_source_lists).

# The emulated PC-98, the DOS services, the display routines, the two
# viewers, the run and the presenters that every build has.
set(HINOKI_VIEWER_SOURCES
  machine/clock.cpp machine/events.cpp machine/host.cpp machine/machine.cpp machine/navigation.cpp
  machine/shift_jis.cpp
  dos/console.cpp dos/files.cpp dos/memory.cpp dos/path.cpp dos/shared.cpp dos/stream.cpp dos/system.cpp
  display/palette.cpp display/planar.cpp display/screen.cpp display/scroll.cpp
  mag/mag.cpp mag/mag_decode.cpp
  mki/mki.cpp mki/mki_draw.cpp
  driver/host_help.cpp driver/host_messages.cpp driver/host_paths.cpp driver/host_run.cpp driver/options.cpp
  driver/run.cpp
  presenters/compose.cpp presenters/console_codes.cpp presenters/headless.cpp presenters/modules.cpp
  presenters/presenters.cpp presenters/terminal_text.cpp presenters/text_screen.cpp)
set(HINOKI_MAIN_SOURCES driver/main.cpp)
# The Linux build's alone: captures, and the one PNG writer (a library of
# its own, linked into the terminal's module too).
set(HINOKI_CAPTURE_SOURCES machine/capture.cpp)
set(HINOKI_PNG_WRITE_SOURCES machine/png_write.cpp)
# The modules' side of the plain C boundary, in each module.
set(HINOKI_MODULE_SIDE_SOURCES presenters/module_side.cpp)
# The window (SDL2).
set(HINOKI_WINDOW_SOURCES presenters/window.cpp)
# The screen drawn on a terminal (libchafa, libsixel): asking it, laying
# out, painting (a library the tests take too); the presenter with its
# drawing thread and the module's table, in the module itself.
set(HINOKI_TERMINAL_SOURCES
  presenters/terminal_ask.cpp presenters/terminal_layout.cpp presenters/terminal_paint.cpp
  presenters/terminal_kitty.cpp presenters/terminal_sixel.cpp)
set(HINOKI_TERMINAL_PRESENTER_SOURCES presenters/terminal_drawer.cpp presenters/terminal_presenter.cpp)
# The browser build's alone: the page presenter.
set(HINOKI_PAGE_SOURCES presenters/page.cpp)

# The one MAG and MKI encoder.
set(HINOKI_ENCODER_SOURCES converters/mag_encoder.cpp converters/mki_encoder.cpp)
# What the converters share: the viewer run headless, whole-file writing,
# PNG reading, Shift-JIS texts.
set(HINOKI_CONVERT_SOURCES converters/input.cpp converters/output.cpp converters/png_read.cpp
  converters/text.cpp converters/view.cpp)
# hinoki-png's 4:3 look scaled by pixman (also tested and measured on its
# own), and its command line.
set(HINOKI_PNG_SOURCES converters/scale.cpp)
set(HINOKI_PNG_MAIN_SOURCES converters/hinoki_png.cpp)
# hinoki-pack's colour rules and libimagequant's reduction (also tested on
# their own), and its command line.
set(HINOKI_PACK_SOURCES converters/pack.cpp)
set(HINOKI_PACK_MAIN_SOURCES converters/hinoki_pack.cpp)
# The gdk-pixbuf loader (C).
set(HINOKI_PIXBUF_LOADER_SOURCES converters/pixbuf_loader.c)

# The folders whose every source file is in a list above.
set(HINOKI_PRODUCT_FOLDERS machine dos display mag mki driver presenters converters)

# Stops with the name of a product source file that no list names.
function(hinoki_check_source_lists root)
  set(listed ${HINOKI_VIEWER_SOURCES} ${HINOKI_MAIN_SOURCES} ${HINOKI_CAPTURE_SOURCES} ${HINOKI_PNG_WRITE_SOURCES}
    ${HINOKI_MODULE_SIDE_SOURCES} ${HINOKI_WINDOW_SOURCES} ${HINOKI_TERMINAL_SOURCES}
    ${HINOKI_TERMINAL_PRESENTER_SOURCES} ${HINOKI_PAGE_SOURCES}
    ${HINOKI_ENCODER_SOURCES} ${HINOKI_CONVERT_SOURCES} ${HINOKI_PNG_SOURCES} ${HINOKI_PNG_MAIN_SOURCES} ${HINOKI_PACK_SOURCES} ${HINOKI_PACK_MAIN_SOURCES}
    ${HINOKI_PIXBUF_LOADER_SOURCES})
  foreach(folder ${HINOKI_PRODUCT_FOLDERS})
    file(GLOB found RELATIVE ${root} CONFIGURE_DEPENDS ${root}/${folder}/*.cpp ${root}/${folder}/*.c)
    foreach(file ${found})
      if(NOT file IN_LIST listed)
        message(FATAL_ERROR "${file} is in no source list: add it to cmake/sources.cmake")
      endif()
    endforeach()
  endforeach()
endfunction()

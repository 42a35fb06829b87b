# A build without any optional part (the window, the terminal's pictures,
# hinoki-png, hinoki-pack, the gdk-pixbuf loader): it configures, says at
# the end what it left out, builds the program, and the program says which
# displays this build has not when they are asked for.
#   cmake -DSOURCE=DIR -DBINARY=DIR -P optional_parts.cmake
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DHINOKI_TESTS=OFF -DHINOKI_WITH_SDL2=OFF
    -DHINOKI_WITH_CHAFA=OFF -DHINOKI_WITH_PIXMAN=OFF -DHINOKI_WITH_IMAGEQUANT=OFF -DHINOKI_WITH_GDK_PIXBUF=OFF
  OUTPUT_VARIABLE configured ERROR_VARIABLE configured RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the configuration failed:\n${configured}")
endif()
foreach(said " builds: hinoki\n"
    "-- hinoki leaves out: the window (sdl2: libsdl2-dev); the screen drawn on a terminal (chafa: libchafa-dev); hinoki-png, its thumbnailer and the gdk-pixbuf loader (pixman-1: libpixman-1-dev); hinoki-pack (imagequant: libimagequant-dev)\n")
  string(FIND "${configured}" "${said}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the configuration did not say \"${said}\":\n${configured}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --parallel 8
  OUTPUT_VARIABLE built ERROR_VARIABLE built RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the build failed:\n${built}")
endif()
foreach(display window:SDL terminal:libchafa)
  string(REPLACE ":" ";" pair ${display})
  list(GET pair 0 name)
  list(GET pair 1 library)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PC98_DISPLAY=${name} PC98_NOWAIT=1 DISPLAY=:99
      ${BINARY}/hinoki ${SOURCE}/samples/1SUNSET.MAG
    OUTPUT_QUIET ERROR_VARIABLE said RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT said MATCHES "hinoki: ${name}: this hinoki was built without ${library}\n")
    message(FATAL_ERROR "PC98_DISPLAY=${name}: status ${status}, said: ${said}")
  endif()
endforeach()
file(REMOVE_RECURSE ${BINARY})

# The Windows console program and its release zip.

# SDL's link flags make a GUI program (-mwindows), whose output SDL's entry
# layer sends into files. xrefuse is a console program entered through SDL's
# console entry, and carries the GCC runtime inside so that it needs no DLL
# but SDL's, SDL_net's and those Windows ships.
foreach(sdl_target PkgConfig::SDL PkgConfig::SDLNET)
  if(TARGET ${sdl_target})
    get_target_property(link_options ${sdl_target} INTERFACE_LINK_OPTIONS)
    if(link_options)
      list(REMOVE_ITEM link_options -mwindows)
      set_target_properties(${sdl_target} PROPERTIES INTERFACE_LINK_OPTIONS "${link_options}")
    endif()
  endif()
endforeach()
target_sources(xrefuse PRIVATE app/windows/console_entry.cpp)

# Version information, which File Explorer shows on the Details tab.
enable_language(RC)
configure_file(packaging/windows/xrefuse.rc.in ${CMAKE_CURRENT_BINARY_DIR}/xrefuse.rc @ONLY)
target_sources(xrefuse PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/xrefuse.rc)
if(MINGW)
  target_link_options(xrefuse PRIVATE -mconsole -static-libgcc -static-libstdc++)
endif()

# The zip's text files end their lines in CR LF and are named .txt, so
# that a double-click opens them in Notepad, line by line.
function(write_windows_text source path)
  file(READ ${source} text)
  # The project's version and the facts where a text names them (README.txt.in).
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${path} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
function(install_windows_text source name)
  write_windows_text(${source} ${CMAKE_CURRENT_BINARY_DIR}/zip-text/${name})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zip-text/${name} DESTINATION .)
endfunction()

# The zip holds the exe, the SDL DLLs beside it, the documents and the
# libraries' licences, all in one folder.
find_file(SDL_DLL SDL.dll PATH_SUFFIXES bin lib REQUIRED)
find_file(SDL_NET_DLL SDL_net.dll PATH_SUFFIXES bin lib REQUIRED)
install(TARGETS xrefuse RUNTIME DESTINATION .)
install(FILES ${SDL_DLL} ${SDL_NET_DLL} DESTINATION .)
# The bill of materials and the VEX document that scripts/build-windows.sh
# writes, byte for byte as the release publishes them.
install(FILES ${CMAKE_BINARY_DIR}/xrefuse.spdx.json ${CMAKE_BINARY_DIR}/xrefuse.openvex.json
  DESTINATION .)
install_windows_text(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in README.txt)
install_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
install_windows_text(${PROJECT_SOURCE_DIR}/packaging/windows/THIRD-PARTY.txt THIRD-PARTY.txt)
# The logon task for schtasks /create /xml, in UTF-16 as Task Scheduler
# writes its own, its declaration saying so; iconv is the C library's.
set(task_xml ${CMAKE_CURRENT_BINARY_DIR}/zip-text/xrefuse-task.xml)
write_windows_text(${PROJECT_SOURCE_DIR}/packaging/windows/xrefuse-task.xml ${task_xml}.utf8)
file(READ ${task_xml}.utf8 task_text)
string(REPLACE "encoding=\"UTF-8\"" "encoding=\"UTF-16\"" task_text "${task_text}")
file(WRITE ${task_xml}.utf8 "${task_text}")
execute_process(COMMAND iconv -f UTF-8 -t UTF-16 ${task_xml}.utf8 OUTPUT_FILE ${task_xml}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "iconv could not make ${task_xml}")
endif()
install(FILES ${task_xml} DESTINATION .)
if(XREFUSE_WINDOWS_DEPS)
  file(GLOB licences ${XREFUSE_WINDOWS_DEPS}/licenses/*.txt)
  foreach(licence IN LISTS licences)
    get_filename_component(name ${licence} NAME)
    install_windows_text(${licence} ${name})
  endforeach()
endif()

set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME xrefuse)
set(CPACK_PACKAGE_FILE_NAME xrefuse-${PROJECT_VERSION}-win64)
include(CPack)

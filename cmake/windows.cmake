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
target_sources(xrefuse PRIVATE app/windows_console_entry.cpp)
if(MINGW)
  target_link_options(xrefuse PRIVATE -mconsole -static-libgcc -static-libstdc++)
endif()

# The zip holds the exe, the SDL DLLs beside it, the documents and the
# libraries' licences, all in one folder.
find_file(SDL_DLL SDL.dll PATH_SUFFIXES bin lib REQUIRED)
find_file(SDL_NET_DLL SDL_net.dll PATH_SUFFIXES bin lib REQUIRED)
install(TARGETS xrefuse RUNTIME DESTINATION .)
install(FILES ${SDL_DLL} ${SDL_NET_DLL} DESTINATION .)
install(FILES README.md LICENSE packaging/windows/THIRD-PARTY.txt DESTINATION .)
if(XREFUSE_WINDOWS_DEPS)
  install(DIRECTORY ${XREFUSE_WINDOWS_DEPS}/licenses/ DESTINATION .)
endif()

set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME xrefuse)
set(CPACK_PACKAGE_FILE_NAME xrefuse-${PROJECT_VERSION}-win64)
include(CPack)

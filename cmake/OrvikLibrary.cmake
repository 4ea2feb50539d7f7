# orvik_library(<name> <link deps...> [WINDOWS <stem>... [WINDOW_LINKS <deps>...]])
#
# A folder's static library <name>: its core, every source in the folder apart
# from the windows, built without Qt Widgets so that it can be used and tested
# headless. The sources named by WINDOWS (file stems: each stem's .h, .cpp and
# .ui) make <name>_windows, which links the core, Qt Widgets and WINDOW_LINKS.
function(orvik_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "WINDOWS;WINDOW_LINKS")
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  set(window_sources)
  foreach(stem IN LISTS arg_WINDOWS)
    set(found FALSE)
    foreach(ext h cpp ui)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.${ext})
        list(APPEND window_sources ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.${ext})
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${name}: window ${stem} has no source in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  if(window_sources)
    list(REMOVE_ITEM sources ${window_sources})
  endif()

  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_UNPARSED_ARGUMENTS})

  if(window_sources)
    add_library(${name}_windows STATIC ${window_sources})
    target_include_directories(${name}_windows PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name}_windows PUBLIC ${name} Qt5::Widgets ${arg_WINDOW_LINKS})
  endif()
endfunction()

# How the library's modules are declared. Every module folder has a
# CMakeLists.txt with one kelvo_module() call naming its sources and the
# modules below it that it may use; the server and the tools stage their
# headers the same way.

# kelvo_stage_headers(<target> <folder>)
# Gives <target> two include roots of its own, under build/include/, in
# which only <folder> is visible, at its path below src/ (e.g. kelvo/net/...):
#  - <target>/ holds the public headers: a forwarding header for each header
#    of the folder and its subfolders, but not of detail/ nor of a subfolder
#    with a CMakeLists.txt of its own (a module of its own). It is PUBLIC, so
#    it reaches exactly the targets that link <target>: a header of a module
#    that a target does not link cannot be found, and an include going up
#    the module order fails to compile. A forwarding header includes the
#    header at its place in src/, so that a public header finds its own
#    detail/ beside it ("detail/Queue.h") while dependents cannot name it.
#  - <target>-detail/ holds the folder's detail/, for what is the module's
#    own besides its sources: its tests, and the benchmarks, fuzz targets and
#    tools that kelvo_sees_detail() names.
function(kelvo_stage_headers target folder)
  file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR}/src ${folder})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # A root of the older layout held links into src/, through which the
  # writes below would reach the sources: it is made anew.
  if(NOT EXISTS ${root}/.forwarding)
    file(REMOVE_RECURSE ${root})
    file(WRITE ${root}/.forwarding "")
  endif()
  # CONFIGURE_DEPENDS: a header added later is staged by the next build.
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.h)
  set(staged "")
  foreach(header IN LISTS headers)
    if(header MATCHES "(^|/)detail/")
      continue()
    endif()
    # Skip the headers of a subfolder that is a module of its own.
    get_filename_component(dir ${header} DIRECTORY)
    set(own TRUE)
    while(dir)
      if(EXISTS ${folder}/${dir}/CMakeLists.txt)
        set(own FALSE)
      endif()
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    if(NOT own)
      continue()
    endif()
    list(APPEND staged ${root}/${path}/${header})
    # Written only when it changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${root}/${path}/${header}
      CONTENT "#pragma once\n#include \"${folder}/${header}\"\n")
  endforeach()
  # A header removed from the folder leaves the root too.
  file(GLOB_RECURSE old ${root}/*.h)
  foreach(file IN LISTS old)
    if(NOT file IN_LIST staged)
      file(REMOVE ${file})
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})

  set(detail ${CMAKE_BINARY_DIR}/include/${target}-detail)
  file(REMOVE_RECURSE ${detail})
  if(IS_DIRECTORY ${folder}/detail)
    file(MAKE_DIRECTORY ${detail}/${path})
    file(CREATE_LINK ${folder}/detail ${detail}/${path}/detail SYMBOLIC)
  endif()
  set_target_properties(${target} PROPERTIES KELVO_DETAIL_ROOT ${detail})
endfunction()

# kelvo_sees_detail(<target> <module target>)
# Lets <target> include the module's detail/ headers ("kelvo/sfx/detail/...")
# as the module's own sources do: for its tests, and for a benchmark, fuzz
# target or tool that measures or drives a hidden part of that module.
function(kelvo_sees_detail target module)
  get_target_property(detail ${module} KELVO_DETAIL_ROOT)
  if(IS_DIRECTORY ${detail})
    target_include_directories(${target} PRIVATE ${detail})
  endif()
endfunction()

# kelvo_module(<name> SOURCES <files> [BELOW <kelvo::modules>] [PUBLIC <libs>] [PRIVATE <libs>])
# Declares the static library kelvo_<name> (alias kelvo::<name>) of the
# current folder. BELOW lists the modules it stands on; they must already be
# declared, so src/kelvo/CMakeLists.txt adds the folders bottom up and the
# links cannot run in a circle. A module without sources yet declares nothing.
function(kelvo_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;BELOW;PUBLIC;PRIVATE")
  if(NOT arg_SOURCES)
    return()
  endif()
  foreach(module IN LISTS arg_BELOW)
    if(NOT TARGET ${module})
      message(FATAL_ERROR "kelvo_${name}: ${module} is not declared below it")
    endif()
  endforeach()
  add_library(kelvo_${name} STATIC ${arg_SOURCES})
  add_library(kelvo::${name} ALIAS kelvo_${name})
  kelvo_stage_headers(kelvo_${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(kelvo_${name} PUBLIC ${arg_BELOW} ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
endfunction()

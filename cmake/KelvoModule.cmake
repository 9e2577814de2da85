# How the library's modules are declared. Every module folder has a
# CMakeLists.txt with one kelvo_module() call naming its sources and the
# modules below it that it may use; the server and the tools stage their
# headers the same way.

# kelvo_stage_headers(<target> <folder>)
# Gives <target> an include root of its own, under build/include/<target>,
# in which only <folder> is visible, at its path below src/ (e.g.
# kelvo/net/...). The root is PUBLIC, so it reaches exactly the targets that
# link <target>: a header of a module that a target does not link cannot be
# found, and an include going up the module order fails to compile.
# A subfolder with a CMakeLists.txt of its own is a module of its own and is
# left out (gfx/animations is not part of gfx).
function(kelvo_stage_headers target folder)
  file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR}/src ${folder})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${path})
  # CONFIGURE_DEPENDS: a header added later is staged by the next build.
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${folder} ${folder}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${folder}/${entry})
      if(EXISTS ${folder}/${entry}/CMakeLists.txt)
        continue()
      endif()
    elseif(NOT entry MATCHES "\\.h$")
      continue()
    endif()
    file(CREATE_LINK ${folder}/${entry} ${root}/${path}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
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

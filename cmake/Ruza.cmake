# Common settings for every target of the project.
add_compile_options(-Wall -Wextra)
if(RUZA_PROFILE STREQUAL "host")
  add_compile_definitions(RUZA_PROFILE_HOST=1)
else()
  add_compile_definitions(RUZA_PROFILE_BOARD=1)
endif()
if(RUZA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(RUZA_SANITIZE=1)
endif()

find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# One static library per source folder: every .cpp below the folder belongs to it.
# Usage: ruza_library(<name> [DEPS <libs...>])
function(ruza_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A main.cpp belongs to a program of the folder, never to its library.
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    # Folder not populated yet: an interface target keeps the dependency graph intact.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

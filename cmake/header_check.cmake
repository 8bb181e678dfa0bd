# Every public header stands alone: each compiles by itself as C++17 and as C++20 with the
# project's warnings, and includes nothing but the standard library, the system headers and
# other public headers.
file(GLOB _public_headers CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/include/kmx/*.h)
set(_units)
foreach(header IN LISTS _public_headers)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/include ${header})
  file(STRINGS ${header} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS _includes)
    if(NOT line MATCHES "\"kmx/[a-z_0-9]+\\.h\"")
      message(FATAL_ERROR "${rel}: a public header includes only public headers: ${line}")
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER ${rel} id)
  set(unit ${PROJECT_BINARY_DIR}/header_check/${id}.cpp)
  file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${rel}\"\n")
  list(APPEND _units ${unit})
endforeach()
foreach(std 17 20)
  add_library(header_check_cxx${std} OBJECT ${_units})
  target_include_directories(header_check_cxx${std} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  set_target_properties(header_check_cxx${std} PROPERTIES
    CXX_STANDARD ${std} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
endforeach()

# The end-to-end tests run against the simulator; without it (its packages missing) they skip.
if(TARGET kmxsimd)
  add_dependencies(test_e2e kmxsimd)
  target_compile_definitions(test_e2e PRIVATE KMX_SIMD_FILE="$<TARGET_FILE:kmxsimd>")
else()
  target_compile_definitions(test_e2e PRIVATE KMX_SIMD_FILE="")
endif()
# kmxadm's end-to-end tests run it as a program; without it they skip.
if(TARGET kmxadm)
  add_dependencies(test_e2e kmxadm)
  target_compile_definitions(test_e2e PRIVATE KMXADM_FILE="$<TARGET_FILE:kmxadm>")
else()
  target_compile_definitions(test_e2e PRIVATE KMXADM_FILE="")
endif()

# fuzz_sim_requests also needs the simulator's request handling; without the simulator (its
# packages missing) the target is left out of the build and its test disabled.
if(TARGET kmxsim)
  target_link_libraries(fuzz_sim_requests PRIVATE kmxsim)
else()
  set_target_properties(fuzz_sim_requests PROPERTIES EXCLUDE_FROM_ALL ON)
  set_tests_properties(fuzz_sim_requests PROPERTIES DISABLED ON)
endif()

# The stand-in libraries are tested through their own interfaces.
target_link_libraries(test_${name} PRIVATE kmxutil)

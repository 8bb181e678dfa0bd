# The shared exchange is internal to the library (hidden): its tests compile it in.
target_sources(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/transport/console.cpp)

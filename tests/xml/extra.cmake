# The reply helpers are internal to the library (hidden); the tests compile their source in.
target_sources(test_xml PRIVATE ${PROJECT_SOURCE_DIR}/xml/reply_walk.cpp)

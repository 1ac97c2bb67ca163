# Property tree: typed nodes and properties under installable memory hooks.
add_library(lyrengine_proptree STATIC
    proptree_hooks.cpp
    proptree_node.cpp
    proptree_value.cpp
    proptree_array.cpp
    proptree_copy.cpp)
target_include_directories(lyrengine_proptree PUBLIC ${PROJECT_SOURCE_DIR}/engine)

lyr_add_gtest(lyrengine_proptree_tests
    SOURCES
        tests/proptree_test_hooks.cpp
        tests/proptree_dump.cpp
        tests/proptree_node_test.cpp
        tests/proptree_value_test.cpp
        tests/proptree_array_test.cpp
        tests/proptree_hooks_test.cpp
        tests/proptree_failalloc_test.cpp
        tests/proptree_copy_test.cpp
    LIBS lyrengine_proptree)

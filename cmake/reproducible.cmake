# Release executables are reproducible anywhere: the checkout's, the build folder's and the
# libraries' paths are written as fixed names wherever the compiler emits one (__FILE__ in
# assertions, debug information), so that clones in other folders, with the libraries in other
# folders, give the same bytes. The build folder may lie inside the checkout: its map comes
# last and wins.
add_compile_options(-ffile-prefix-map=${QUILLMERE_DEPS_PREFIX}=/quillmere-deps
                    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=/quillmere
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=/quillmere/build)

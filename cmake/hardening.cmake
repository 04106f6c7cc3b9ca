# The release build of the Linux programs is hardened as Debian builds its packages
# (dpkg-buildflags): a canary on the stack of the functions that hold arrays, string and memory
# functions checked where the compiler knows the sizes, and relocations made read-only once the
# program has started. lantra-cli reads tables that other people hand over.
if(NOT WIN32 AND CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-fstack-protector-strong -D_FORTIFY_SOURCE=2)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# Code layout: every function of the libraries (quor_library) is compiled into a section of its
# own, and the linker lays the functions named in hot-functions.txt out together, in the list's
# order, apart from the code that seldom runs. A point statement runs through a few hundred
# functions spread over a program of megabytes; packed together they share cache lines and pages
# with little that does not run, so the statement's code takes fewer lines of the first-level
# instruction cache.
# The list is made by scripts/hot-functions from a profile of the statements benchmark. A name
# the program no longer has matches nothing and is passed over in silence, so a list gone stale
# after the code changed only orders less; make it again to order everything.
# Where the linker cannot order sections by a list, the program is linked as before.
option(QUOR_CODE_LAYOUT "Lay the functions the statements run most out together at link time" ON)
if(NOT QUOR_CODE_LAYOUT)
  return()
endif()
# Jump targets and loop heads are not padded out to the next 16 bytes: the padding lengthens the
# code by some 3 %, and a point statement, whose code does not fit in the first-level instruction
# cache, misses it more often for every line the padding adds.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag("-falign-jumps=1 -falign-loops=1 -falign-labels=1" QUOR_COMPILER_PACKS_BRANCH_TARGETS)
if(QUOR_COMPILER_PACKS_BRANCH_TARGETS)
  add_compile_options(-falign-jumps=1 -falign-loops=1 -falign-labels=1)
endif()
set(QUOR_HOT_FUNCTIONS ${CMAKE_CURRENT_LIST_DIR}/hot-functions.txt)
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=gold;LINKER:--section-ordering-file,${QUOR_HOT_FUNCTIONS}" QUOR_LINKER_ORDERS_SECTIONS)
if(QUOR_LINKER_ORDERS_SECTIONS)
  add_link_options(-fuse-ld=gold LINKER:--section-ordering-file,${QUOR_HOT_FUNCTIONS})
endif()

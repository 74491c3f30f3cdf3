# Fails if a source file includes a header of a layer it may not depend on. Each quoted include
# is resolved as the compiler would find it (the including file's folder first, then the include
# roots below); the layers of the two files decide. The layers and what each may include:
#
#   public      platform/include, platform/common/include, include    public
#   core        platform/core                  public, seam, private, core
#   seam        platform/seam                  public, seam
#   socket      platform/transport/socket      public, seam, private, socket
#   driver      platform/transport/driver      public, seam, private, driver
#   selector    platform/transport/*.cpp       public, seam, socket, driver
#   private     platform/private               public, private
#   text        platform/text                  public, text
#   daemon      platform/daemon                public, daemon
#   programs    platform/tool, platform/servicemanager, platform/common/src
#                                              public, private, text, daemon, programs
#   package     src                            public, package
#   above       protocol, default, cli, bench  public, text, daemon, above
#   tests       tests, fuzz                    anything
#
# So the core knows no transport, a transport knows only the seam, nothing in platform/ knows the
# camera's programs, and only tests and fuzzers reach the platform's internals.
#   cmake -DSOURCE_DIR=<project root> -P check_layers.cmake
cmake_minimum_required(VERSION 3.16)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<project root> -P check_layers.cmake")
endif()

set(roots platform platform/transport platform/private platform/include platform/common/include
          include platform/text platform/daemon platform/tool protocol cli default tests/support
          tests fuzz bench)

function(layer_of path out)
  set(layer "")
  if(path MATCHES "^(platform/include|platform/common/include|include)/")
    set(layer public)
  elseif(path MATCHES "^platform/core/")
    set(layer core)
  elseif(path MATCHES "^platform/seam/")
    set(layer seam)
  elseif(path MATCHES "^platform/transport/socket/")
    set(layer socket)
  elseif(path MATCHES "^platform/transport/driver/")
    set(layer driver)
  elseif(path MATCHES "^platform/transport/[^/]+$")
    set(layer selector)
  elseif(path MATCHES "^platform/private/")
    set(layer private)
  elseif(path MATCHES "^platform/text/")
    set(layer text)
  elseif(path MATCHES "^platform/daemon/")
    set(layer daemon)
  elseif(path MATCHES "^platform/(tool|servicemanager|common/src)/")
    set(layer programs)
  elseif(path MATCHES "^src/")
    set(layer package)
  elseif(path MATCHES "^(protocol|default|cli|bench)/")
    set(layer above)
  elseif(path MATCHES "^(tests|fuzz)/")
    set(layer tests)
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

set(allowed_core public seam private core)
set(allowed_seam public seam)
set(allowed_socket public seam private socket)
set(allowed_driver public seam private driver)
set(allowed_selector public seam socket driver selector)
set(allowed_private public private)
set(allowed_text public text)
set(allowed_daemon public daemon)
set(allowed_programs public private text daemon programs)
set(allowed_package public package)
set(allowed_public public)
set(allowed_above public text daemon above)

set(files "")
foreach(area include src platform protocol default cli bench)
  file(GLOB_RECURSE found ${SOURCE_DIR}/${area}/*.h ${SOURCE_DIR}/${area}/*.cpp
       ${SOURCE_DIR}/${area}/*.c)
  list(APPEND files ${found})
endforeach()

set(bad "")
set(checked 0)
foreach(file IN LISTS files)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
  layer_of(${name} from)
  if(from STREQUAL "" OR from STREQUAL "tests")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  get_filename_component(dir ${name} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    set(target "")
    foreach(root IN ITEMS ${dir} ${roots})
      if(EXISTS ${SOURCE_DIR}/${root}/${header} AND NOT IS_DIRECTORY
                                                    ${SOURCE_DIR}/${root}/${header})
        file(RELATIVE_PATH target ${SOURCE_DIR} ${SOURCE_DIR}/${root}/${header})
        break()
      endif()
    endforeach()
    if(target STREQUAL "")
      continue()  # a generated header of the build tree
    endif()
    layer_of(${target} to)
    if(to STREQUAL "")
      continue()
    endif()
    if(NOT to IN_LIST allowed_${from})
      string(APPEND bad "  ${name} (${from}) includes ${target} (${to})\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "includes against the layers (tests/check_layers.cmake says who may "
                      "include whom):\n${bad}")
endif()
message(STATUS "${checked} files checked: every include follows the layers")

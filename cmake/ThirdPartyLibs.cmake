# tinyxml2, jsoncpp and libzip: tinyxml2::tinyxml2, JsonCpp::JsonCpp and PkgConfig::LIBZIP.
#
# The shipped installer must run on a desktop that has none of them, and Debian ships them only as
# shared objects. A plain build therefore links position-independent static archives built once
# per machine from Debian's source packages (scripts/build-static-deps.sh) into
# KESTRIX_STATIC_DEPS. Sanitizer builds ship nothing and keep Debian's shared libraries.
set(KESTRIX_STATIC_DEPS /var/cache/kestrix/static-deps CACHE PATH
    "prefix of the static tinyxml2, jsoncpp and libzip archives (scripts/build-static-deps.sh)")
if(KESTRIX_SANITIZER)
  set(kestrix_onefile_default OFF)
else()
  set(kestrix_onefile_default ON)
endif()
option(KESTRIX_ONEFILE "link tinyxml2, jsoncpp and libzip statically (the one-file installer)"
       ${kestrix_onefile_default})

set(kestrix_static_archives tinyxml2 jsoncpp zip)
set(kestrix_static_found ${KESTRIX_ONEFILE})
foreach(lib IN LISTS kestrix_static_archives)
  if(NOT EXISTS ${KESTRIX_STATIC_DEPS}/lib/lib${lib}.a)
    set(kestrix_static_found OFF)
  endif()
endforeach()
if(KESTRIX_ONEFILE AND NOT kestrix_static_found)
  message(WARNING "No static tinyxml2, jsoncpp and libzip in ${KESTRIX_STATIC_DEPS} (run "
                  "scripts/build-static-deps.sh): linking the shared ones, so the installer will "
                  "not run on a machine without them.")
endif()

if(kestrix_static_found)
  find_package(ZLIB REQUIRED)
  set(kestrix_static_link_tinyxml2 "")
  set(kestrix_static_link_jsoncpp "")
  set(kestrix_static_link_zip ZLIB::ZLIB OpenSSL::Crypto)
  set(kestrix_static_target_tinyxml2 tinyxml2::tinyxml2)
  set(kestrix_static_target_jsoncpp JsonCpp::JsonCpp)
  set(kestrix_static_target_zip PkgConfig::LIBZIP)
  foreach(lib IN LISTS kestrix_static_archives)
    set(target ${kestrix_static_target_${lib}})
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${KESTRIX_STATIC_DEPS}/lib/lib${lib}.a
      INTERFACE_INCLUDE_DIRECTORIES ${KESTRIX_STATIC_DEPS}/include
      INTERFACE_LINK_LIBRARIES "${kestrix_static_link_${lib}}")
  endforeach()
  message(STATUS "tinyxml2, jsoncpp, libzip: static, from ${KESTRIX_STATIC_DEPS}")
else()
  find_package(tinyxml2 CONFIG REQUIRED)
  find_package(jsoncpp CONFIG REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
endif()

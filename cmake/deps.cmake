# Every third-party dependency is found here, once, as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

macro(sorvel_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN})
endmacro()

sorvel_pkg(OPENSSL openssl>=3)
sorvel_pkg(ARGON2 libargon2)
sorvel_pkg(GIT2 libgit2)
sorvel_pkg(ZLIB zlib)
sorvel_pkg(ZSTD libzstd)
sorvel_pkg(LZ4 liblz4)
sorvel_pkg(YAMLCPP yaml-cpp)
sorvel_pkg(CURL libcurl)
sorvel_pkg(ICU icu-uc icu-i18n)
sorvel_pkg(PCRE2 libpcre2-8)
sorvel_pkg(VIPS vips-cpp)
sorvel_pkg(GIO gio-2.0 gio-unix-2.0)
sorvel_pkg(SECRET libsecret-1)
sorvel_pkg(GTK gtk+-3.0)
sorvel_pkg(WEBKIT webkit2gtk-4.1)
sorvel_pkg(LIBZIP libzip)
sorvel_pkg(XML2 libxml-2.0)
sorvel_pkg(UUID uuid)
sorvel_pkg(SPDLOG spdlog)
sorvel_pkg(FMT fmt)
sorvel_pkg(BROTLI libbrotlidec libbrotlienc)
sorvel_pkg(TOMLPP tomlplusplus)

find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(Boost 1.74 REQUIRED)

# libstemmer ships no pkg-config file.
find_library(STEMMER_LIB stemmer REQUIRED)
find_path(STEMMER_INCLUDE libstemmer.h REQUIRED)
add_library(sorvel_stemmer INTERFACE)
target_link_libraries(sorvel_stemmer INTERFACE ${STEMMER_LIB})
target_include_directories(sorvel_stemmer SYSTEM INTERFACE ${STEMMER_INCLUDE})

if(SORVEL_TESTS)
  find_package(GTest REQUIRED)
  # The search engine's peer in the peer tests; without it those tests skip (and fail in CI).
  pkg_check_modules(XAPIAN IMPORTED_TARGET xapian-core)
endif()

# Peers of the search engine benchmarks.
if(SORVEL_BENCH)
  sorvel_pkg(XAPIAN xapian-core)
  sorvel_pkg(SQLITE3 sqlite3)
endif()

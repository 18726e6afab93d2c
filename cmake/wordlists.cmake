# The generator's word lists, compiled in unchanged: each data file under app/generator/wordlists
# becomes one raw string constant in a generated source of sorvel_base.

set(_wl_dir "${PROJECT_SOURCE_DIR}/app/generator/wordlists")
set(_wl_out "${CMAKE_BINARY_DIR}/generated/word_list_data.cpp")
set(_wl_text "// Generated from app/generator/wordlists at configure time: do not edit.\n")
string(APPEND _wl_text "#include <string_view>\n\nnamespace sorvel::word_list_data {\n\n")
foreach(_wl IN ITEMS "kEffLarge:eff_large_wordlist.txt" "kBip39English:bip39_english.txt")
  string(REPLACE ":" ";" _wl "${_wl}")
  list(GET _wl 0 _wl_name)
  list(GET _wl 1 _wl_file)
  file(READ "${_wl_dir}/${_wl_file}" _wl_body)
  string(APPEND _wl_text "extern const std::string_view ${_wl_name};\n")
  string(APPEND _wl_text "const std::string_view ${_wl_name} = R\"sorvelwords(${_wl_body})sorvelwords\";\n\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_wl_dir}/${_wl_file}")
endforeach()
string(APPEND _wl_text "}  // namespace sorvel::word_list_data\n")
file(CONFIGURE OUTPUT "${_wl_out}" CONTENT "${_wl_text}" @ONLY)
target_sources(sorvel_base PRIVATE "${_wl_out}")

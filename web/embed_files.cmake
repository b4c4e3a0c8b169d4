# Writes a C++ source that holds files as byte arrays, so the page is built into the
# program. Run as: cmake -DOUTPUT=file.cpp -DINPUTS="a;b" -P embed_files.cmake
# Each file NAME.EXT becomes web::embedded::NAME_EXT, a std::string_view of its bytes.
set(source "// Made by embed_files.cmake from the page's files; do not edit.\n")
string(APPEND source "#include <string_view>\n\nnamespace web::embedded {\n")
string(REPLACE "|" ";" inputs "${INPUTS}")
foreach(input IN LISTS inputs)
  get_filename_component(name "${input}" NAME)
  string(MAKE_C_IDENTIFIER "${name}" identifier)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR length "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND source "static const char ${identifier}_bytes[] = {${bytes}0};\n")
  string(APPEND source "extern const std::string_view ${identifier}{${identifier}_bytes, ${length}};\n")
endforeach()
string(APPEND source "}  // namespace web::embedded\n")
file(WRITE "${OUTPUT}.new" "${source}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")

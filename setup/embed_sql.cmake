# Turns the install scripts into a C++ source: each file becomes an array of
# bytes, which avoids both escaping and the compilers' string literal limits.
# Arguments: -DOUT=<file.cpp> -DINPUTS=<a.sql;b.sql;...> (names are symbols).
set(code "// Generated from setup/sql by embed_sql.cmake; do not edit.\n")
string(APPEND code "#include <cstddef>\n\nnamespace vorlat::setup::recursos {\n")
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME_WE)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND code "extern const unsigned char ${name}[];\nextern const std::size_t ${name}_size;\n")
  string(APPEND code "const unsigned char ${name}[] = {\n${bytes}0x00};\n")
  string(APPEND code "const std::size_t ${name}_size = ${size};\n")
endforeach()
string(APPEND code "}  // namespace vorlat::setup::recursos\n")
file(WRITE "${OUT}.tmp" "${code}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)

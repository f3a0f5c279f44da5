# Writes a C++ source that holds the bytes of INPUT as `pageHtml` (NUL-terminated) and `pageHtmlSize`.
# Run with: cmake -DINPUT=<page> -DOUTPUT=<source.cpp> -P EmbedPage.cmake
# A missing INPUT gives an empty page. The output is only touched when its text changes.
set(hex "")
if(EXISTS "${INPUT}")
    file(READ "${INPUT}" hex HEX)
endif()
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")

# Eight bytes per line keeps the generated file friendly to compilers and editors.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],))" "\\1\n" bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from web/index.html at build time; do not edit.\n"
"#include \"web/PageHtml.h\"\n\n"
"const unsigned char pageHtml[] = {\n${bytes}0x00 };\n\n"
"const std::size_t pageHtmlSize = ${byte_count};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

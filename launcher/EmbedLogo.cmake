# Writes LogoJpeg.h/.cpp in OUT_DIR holding the bytes of the file IN.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT_DIR}/LogoJpeg.h" "#pragma once\n#include <cstddef>\n#include <cstdint>\n// The About box's logo, a JPEG picture.\nextern const uint8_t kLogoJpeg[];\nextern const size_t kLogoJpegSize;\n")
file(WRITE "${OUT_DIR}/LogoJpeg.cpp" "#include \"LogoJpeg.h\"\nconst uint8_t kLogoJpeg[] = {${bytes}};\nconst size_t kLogoJpegSize = ${size};\n")

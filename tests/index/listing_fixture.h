// A C program and the commands that build and trace it, as a manual prints
// them in its listings, one line of the text layer per printed line. Shared by
// the tests of the garbage test of text layers.
#pragma once

#include <QString>

namespace cartolan::test {

inline QString cListing() {
  return QStringLiteral(
      "#include <stdio.h>\n"
      "#include <string.h>\n"
      "#include <fcntl.h>\n"
      "static size_t cpy(char *dst, const char *src, size_t len) {\n"
      "    size_t n = strnlen(src, len - 1);\n"
      "    memcpy(dst, src, n); dst[n] = '\\0';\n"
      "    return n;\n"
      "}\n"
      "int cat(const char *fn) {\n"
      "    char buf[BUFSIZ]; ssize_t nr;\n"
      "    int fd = open(fn, O_RDONLY);\n"
      "    if (fd < 0) { perror(fn); return -1; }\n"
      "    while ((nr = read(fd, buf, sizeof buf)) > 0)\n"
      "        fwrite(buf, 1, (size_t)nr, stdout);\n"
      "    close(fd); return 0;\n"
      "}\n");
}

inline QString cBuildCommands() {
  return QStringLiteral(
      "gcc -Wall -Wextra -O2 -o cpy cpy.c\n"
      "./cpy src.txt dst.txt\n"
      "strace -f ./cpy src.txt dst.txt\n");
}

}  // namespace cartolan::test

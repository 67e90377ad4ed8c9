# Writes a C++ source that holds a text file as one string, so the program carries it in itself.
#   cmake -DIN=<file> -DOUT=<source.cpp> -DNAME=<C++ name in scalelink::hall> -P embed_text.cmake
file(READ ${IN} content)
if(content MATCHES "\\)scalelink_text\"")
  message(FATAL_ERROR "${IN} holds the closing delimiter of the raw string")
endif()
file(WRITE ${OUT}
     "// Generated from ${IN} at build time; edit that file.\n"
     "#include <string_view>\n\nnamespace scalelink::hall {\n\n"
     "extern const std::string_view ${NAME};\n"
     "const std::string_view ${NAME} = R\"scalelink_text(${content})scalelink_text\";\n\n"
     "}  // namespace scalelink::hall\n")

# Turns a small text file into a C++ source defining
#   std::string_view quorvel::embedded::<symbol>()
# For small data files only (configuration tables); large assets are linked as binary objects.
function(embed_text_file input symbol output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  file(READ ${input} content)
  set(delimiter "quorvel_embed")
  file(WRITE ${output}.tmp
"#include <string_view>\nnamespace quorvel::embedded {\nstd::string_view ${symbol}() {\n  static constexpr std::string_view text = R\"${delimiter}(${content})${delimiter}\";\n  return text;\n}\n}\n")
  file(COPY_FILE ${output}.tmp ${output} ONLY_IF_DIFFERENT)
endfunction()

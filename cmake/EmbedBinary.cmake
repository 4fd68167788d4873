# Links a binary file into the program with .incbin and generates a C++ source defining
#   std::span<const std::uint8_t> quorvel::embedded::<symbol>()
# The file's digest is written into the source, so a compiler cache never reuses an
# object built from an older file.
function(embed_binary_file input symbol output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  file(SHA256 ${input} digest)
  file(WRITE ${output}.tmp
"// Generated from ${input}; do not edit.
#include <cstdint>
#include <span>

__asm__(\".pushsection .rodata.quorvel_${symbol},\\\"a\\\",@progbits\\n\"
        \".balign 16\\n\"
        \".hidden quorvel_blob_${symbol}_begin\\n\"
        \"quorvel_blob_${symbol}_begin:\\n\"
        \".incbin \\\"${input}\\\"\\n\"
        \".hidden quorvel_blob_${symbol}_end\\n\"
        \"quorvel_blob_${symbol}_end:\\n\"
        \".byte 0\\n\"
        \".popsection\\n\");

extern \"C\" const std::uint8_t quorvel_blob_${symbol}_begin[];
extern \"C\" const std::uint8_t quorvel_blob_${symbol}_end[];

namespace quorvel::embedded {
[[maybe_unused]] static constexpr const char* ${symbol}_digest = \"${digest}\";
std::span<const std::uint8_t> ${symbol}() { return {quorvel_blob_${symbol}_begin, quorvel_blob_${symbol}_end}; }
}
")
  file(COPY_FILE ${output}.tmp ${output} ONLY_IF_DIFFERENT)
  # Compiled alone, never in a unity batch: the .incbin names the file by its absolute
  # path, so the object differs between clones of the tree, and a batch holding it
  # would miss the compiler cache for all its sources.
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS ${input} SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

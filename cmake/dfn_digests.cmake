# Writes OUT: the SHA-256 digests of MODEL and LIBRARY as the client's noise-suppressor check expects them.
file(SHA256 ${MODEL} model)
file(SHA256 ${LIBRARY} library)
file(WRITE ${OUT} "// Written by the build from the files beside the client.\n"
  "namespace tamvex {\n"
  "extern const char* const kDfnModelSha256 = \"${model}\";\n"
  "extern const char* const kDfnLibrarySha256 = \"${library}\";\n"
  "}  // namespace tamvex\n")

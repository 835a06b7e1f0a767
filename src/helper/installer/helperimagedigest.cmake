# Writes the SHA-256 of IMAGE into the header OUTPUT.
file(SHA256 "${IMAGE}" digest)
file(WRITE "${OUTPUT}" "// Made at build time from the helper executable.\n#pragma once\n#define DROVANA_HELPER_IMAGE_SHA256 \"${digest}\"\n")

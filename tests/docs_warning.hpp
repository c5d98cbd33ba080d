#pragma once
/// \file
/// A public header that already fails the API reference: a name of the interface without a
/// comment. The planted docs checks must fail on it before they plant anything.

namespace chunkmodel {
void undocumentedBeforeAnyPlant();
}

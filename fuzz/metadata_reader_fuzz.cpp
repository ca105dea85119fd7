// Feeds arbitrary metadata texts to the receiver's reader, with the lengths a runtime
// may report: it may reject, never crash, hang or trust a count it did not check.
#include "ndi/base64.h"
#include "ndi/ndi_metadata.h"
#include "shared/logger.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        lgr_init({"", lgr_lod_no, 0, false}); // the reader logs every rejection
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size); // NUL-terminated copy
    const int length = static_cast<int>(size);
    (void)read_metadata_message(text.c_str(), length, 2);
    (void)read_metadata_message(text.c_str(), length / 2, 0);
    (void)read_metadata_message(text.c_str(), -length, 2);
    // The same text wrapped the way a sender wraps it.
    const std::string wrapped = "<json>" + base64_encode(text) + "</json>";
    (void)read_metadata_message(wrapped.c_str(), static_cast<int>(wrapped.size()), 2);
    return 0;
}

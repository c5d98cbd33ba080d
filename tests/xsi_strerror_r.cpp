// Built with the model's error texts for the XSI strerror_r: fails to compile where the C
// library declares another form, so the test built from it cannot pass for the wrong reason.
#include <cstring>
#include <type_traits>
#include <utility>

static_assert(std::is_same_v<decltype(::strerror_r(0, std::declval<char*>(), 0)), int>,
              "the C library declares the GNU strerror_r here, not the XSI one");

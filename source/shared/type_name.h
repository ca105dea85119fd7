#pragma once

#include <string>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace shared
{
// A type's name as the source spells it, for log lines about caught exceptions; the
// compiler's own name where it cannot be read back.
inline std::string readable_type_name(const std::type_info& type)
{
#if defined(__GNUG__)
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    if (status == 0 && name != nullptr)
        return name.get();
#endif
    return type.name();
}
} // namespace shared

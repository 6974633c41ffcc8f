#pragma once

// How many fields an aggregate has, counted by the compiler: a record whose text form names
// each field by hand states that count beside its writer, so that a field added to the record
// without its key does not compile.
//
//   struct Pair { int a; std::string b; };
//   static_assert(field_count<Pair>() == 2);

#include <cstddef>
#include <type_traits>

namespace sonmerith::core {
namespace field_count_detail {

// Initialises a field of any type; only ever named in an unevaluated brace list.
struct AnyField {
    template <typename T>
    operator T&() const&& noexcept;
    template <typename T>
    operator T&&() const&& noexcept;
};

}  // namespace field_count_detail

// The most initialisers `Record{…}` takes, one per field.
template <typename Record, typename... Fields>
    requires std::is_aggregate_v<Record>
consteval std::size_t field_count() {
    if constexpr (requires { Record{Fields{}..., field_count_detail::AnyField{}}; }) {
        return field_count<Record, Fields..., field_count_detail::AnyField>();
    } else {
        return sizeof...(Fields);
    }
}

}  // namespace sonmerith::core

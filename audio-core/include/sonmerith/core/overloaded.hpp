#pragma once

namespace sonmerith::core {

// Builds one visitor for std::visit from several lambdas.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// Clang before 17 does not deduce aggregate template arguments without this guide.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace sonmerith::core

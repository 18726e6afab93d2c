#pragma once
// The coroutine type of the async runtime, for headers that declare coroutines but need none of
// the rest of Asio.

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>

// g++ 12 takes the recycled frame allocation of Asio's awaitable for a mismatched new/delete
// pair once it inlines both ends into a coroutine; off for the files that write coroutines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

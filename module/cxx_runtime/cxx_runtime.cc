// The pieces of the C++ runtime that the library's code reaches, without
// exceptions. The library is compiled without them; the runtime's own
// versions would link in its exception machinery (unwinder, demangler,
// string instances), most of the library's size and of the work of loading
// it. Running out of memory ends the process, as the uncaught bad_alloc did.
//
// Linked into the importable libraries only: the unit tests and the
// sanitizer and fuzzing builds keep the standard runtime.
#include <cstdlib>
#include <new>

void *
operator new(std::size_t size)
{
    void *memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        std::abort();
    }
    return memory;
}

void *
operator new[](std::size_t size)
{
    return operator new(size);
}

void
operator delete(void *memory) noexcept
{
    std::free(memory);
}

void
operator delete[](void *memory) noexcept
{
    std::free(memory);
}

void
operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}

void
operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}

// What the standard containers call where they would throw.
namespace std {

void
__throw_bad_alloc()
{
    std::abort();
}

void
__throw_length_error(const char *)
{
    std::abort();
}

void
__throw_out_of_range_fmt(const char *, ...)
{
    std::abort();
}

} // namespace std

extern "C" void
__cxa_throw_bad_array_new_length()
{
    std::abort();
}

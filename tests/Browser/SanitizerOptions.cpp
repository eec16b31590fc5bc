// Chromium inside Qt WebEngine frees some objects through a base class of another size, which AddressSanitizer
// reports as a type mismatch from within the engine's library. The check stays on in every other program.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif

// Opens the region in which Cryptoki structures take the platform's packing.
// Deliberately without an include guard: it is included once per region.
#if defined(_WIN32)
#pragma pack(push, cryptoki, 1)
#endif

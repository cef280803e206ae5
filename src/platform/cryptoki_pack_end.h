// Closes the region opened by cryptoki_pack_begin.h.
#if defined(_WIN32)
#pragma pack(pop, cryptoki)
#endif

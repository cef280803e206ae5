// The PKCS#11 (Cryptoki) v2.x types, values and function types this tool
// uses, written for the platform's binding: CK_ULONG is unsigned long
// (32 bits on Windows, 64 bits on 64-bit Linux), structures are packed to
// 1 byte on Windows and naturally aligned elsewhere.
#pragma once

#include "platform/abi.h"

using CK_BYTE = unsigned char;
using CK_CHAR = unsigned char;
using CK_UTF8CHAR = unsigned char;
using CK_BBOOL = unsigned char;
using CK_ULONG = unsigned long;
using CK_LONG = long;
using CK_FLAGS = CK_ULONG;
using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_OBJECT_CLASS = CK_ULONG;
using CK_KEY_TYPE = CK_ULONG;
using CK_NOTIFICATION = CK_ULONG;
using CK_RSA_PKCS_MGF_TYPE = CK_ULONG;
using CK_RSA_PKCS_OAEP_SOURCE_TYPE = CK_ULONG;
using CK_VOID_PTR = void*;

#include "platform/cryptoki_pack_begin.h"

// Two single bytes with no alignment need of their own. Its size of 2 is what makes packing matter
// in the structures that put a wider member after it.
struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
};

// Packed with a 4-byte CK_ULONG it takes 2 + 32 + 4 + 32 + 2 = 72 bytes. With natural alignment
// padding goes in before flags, so the two layouts cannot be exchanged.
struct CK_INFO {
  CK_VERSION cryptokiVersion;
  // Text fields in these structures are padded with blanks and carry no NUL, so they must be read
  // by their array size and never passed to strlen.
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_UTF8CHAR libraryDescription[32];
  CK_VERSION libraryVersion;
};

// The flags here are the slot's own set (CKF_TOKEN_PRESENT and the two after it); the same bits in
// CK_TOKEN_INFO mean other things.
struct CK_SLOT_INFO {
  CK_UTF8CHAR slotDescription[64];
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
};

// Four CK_ULONG values, so packing changes nothing; the size is 16 bytes on Windows and 32 on
// 64-bit Linux.
struct CK_SESSION_INFO {
  CK_SLOT_ID slotID;
  CK_ULONG state;
  CK_FLAGS flags;
  // A code defined by the device, not a CKR_ value.
  CK_ULONG ulDeviceError;
};

// On Windows the texts take 96 bytes, the eleven CK_ULONG fields 44, the two versions 4 and
// utcTime 16, which makes the 160 asserted below. A member added, dropped or retyped here shifts
// what the module writes.
struct CK_TOKEN_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_CHAR serialNumber[16];
  CK_FLAGS flags;
  // The two maximum counts give 0 a special meaning (CK_EFFECTIVELY_INFINITE), whereas 0 in
  // ulSessionCount simply means no open session. Counts and memory sizes may also be
  // CK_UNAVAILABLE_INFORMATION, so test for that before doing arithmetic on them.
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  // Meaningful only when CKF_CLOCK_ON_TOKEN is set. Sixteen characters, again with no NUL.
  CK_CHAR utcTime[16];
};

// The unit of the key sizes depends on the mechanism; for the RSA ones it is bits, not bytes.
struct CK_MECHANISM_INFO {
  CK_ULONG ulMinKeySize;
  CK_ULONG ulMaxKeySize;
  CK_FLAGS flags;
};

// Serves in both directions: as input it describes an object to find or generate, and in
// C_GetAttributeValue the module fills it in. There a null pValue asks for the length alone, and a
// value that cannot be given is marked by CK_UNAVAILABLE_INFORMATION in ulValueLen. On 64-bit
// Windows packing puts pValue at offset 4, not 8.
struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  CK_VOID_PTR pValue;
  // In bytes, not elements: a CK_ULONG value has length 4 on Windows and 8 on 64-bit Linux, so use
  // sizeof.
  CK_ULONG ulValueLen;
};

// The structure holds a bare pointer and owns nothing, so the parameter must stay alive through
// the call it is given to. A mechanism without a parameter takes null and 0.
struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  CK_VOID_PTR pParameter;
  CK_ULONG ulParameterLen;
};

// Passed as the pParameter of CKM_RSA_PKCS_OAEP, with its size in ulParameterLen, so a wrong
// layout shows up as a wrong length too. The label hash and the MGF hash are set apart and may
// differ; encryption and decryption must agree on both, and on the label.
struct CK_RSA_PKCS_OAEP_PARAMS {
  CK_MECHANISM_TYPE hashAlg;
  CK_RSA_PKCS_MGF_TYPE mgf;
  CK_RSA_PKCS_OAEP_SOURCE_TYPE source;
  // The OAEP label; null with length 0 stands for the empty label.
  CK_VOID_PTR pSourceData;
  CK_ULONG ulSourceDataLen;
};

#include "platform/cryptoki_pack_end.h"

// The sizes of the Windows binding, which Windows modules are built against.
static_assert(!platform_windows_binding || sizeof(CK_ULONG) == 4);
// 64 + 32 + 4 + 2 + 2 = 104.
static_assert(!platform_windows_binding || sizeof(CK_SLOT_INFO) == 104);
// 96 bytes of text, 11 * 4 of numbers, 2 * 2 of versions and 16 of time.
static_assert(!platform_windows_binding || sizeof(CK_TOKEN_INFO) == 160);
static_assert(!platform_windows_binding || sizeof(CK_MECHANISM_INFO) == 12);
// Five 4-byte members. The check is tied to 32-bit pointers because with 8-byte ones the packed
// size is 24.
static_assert(!(platform_windows_binding && platform_pointer_is_32_bit) ||
              sizeof(CK_RSA_PKCS_OAEP_PARAMS) == 20);

using CK_NOTIFY = CK_RV (*)(CK_SESSION_HANDLE, CK_NOTIFICATION, CK_VOID_PTR);

// One byte wide, so a boolean attribute has ulValueLen 1; passing an int's size would give the
// module a wrong length.
inline constexpr CK_BBOOL CK_FALSE = 0;
inline constexpr CK_BBOOL CK_TRUE = 1;
// All bits set at the width of CK_ULONG: 0xFFFFFFFF on Windows, sixteen F digits on 64-bit Linux.
// Compare against this constant, not a 32-bit literal.
inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~static_cast<CK_ULONG>(0);
// ulMaxSessionCount and ulMaxRwSessionCount: no practical limit.
inline constexpr CK_ULONG CK_EFFECTIVELY_INFINITE = 0;

// Return values
inline constexpr CK_RV CKR_OK = 0x0;
inline constexpr CK_RV CKR_FUNCTION_FAILED = 0x6;
inline constexpr CK_RV CKR_ARGUMENTS_BAD = 0x7;
inline constexpr CK_RV CKR_DEVICE_ERROR = 0x30;
inline constexpr CK_RV CKR_DEVICE_MEMORY = 0x31;
inline constexpr CK_RV CKR_DEVICE_REMOVED = 0x32;
inline constexpr CK_RV CKR_FUNCTION_CANCELED = 0x50;
// A module may fill an entry of the function list with a stub that returns this, so a non-null
// pointer does not prove that the function works.
inline constexpr CK_RV CKR_FUNCTION_NOT_SUPPORTED = 0x54;
inline constexpr CK_RV CKR_MECHANISM_INVALID = 0x70;
inline constexpr CK_RV CKR_MECHANISM_PARAM_INVALID = 0x71;
// Wrong PIN, as opposed to the next two, which reject its characters or its length.
inline constexpr CK_RV CKR_PIN_INCORRECT = 0xA0;
inline constexpr CK_RV CKR_PIN_INVALID = 0xA1;
inline constexpr CK_RV CKR_PIN_LEN_RANGE = 0xA2;
inline constexpr CK_RV CKR_PIN_LOCKED = 0xA4;
inline constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0xE0;
inline constexpr CK_RV CKR_TOKEN_NOT_RECOGNIZED = 0xE1;
// Login state belongs to the application's sessions with a token as a whole, so a second session
// can meet this without having logged in itself.
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
// The module puts the length needed in the caller's length variable, and the operation stays
// active, so the call can be repeated with a larger buffer.
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
inline constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
// Initialization counts for the whole process, so this can come from another user of the same
// module, who may still rely on it.
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;
// The start of a range, not one code: vendor values are this bit with others added, so test with
// >= rather than ==. The UL suffix keeps the literal in the type of CK_RV.
inline constexpr CK_RV CKR_VENDOR_DEFINED = 0x80000000UL;
// Return values the tool only passes on; the test modules give them.
inline constexpr CK_RV CKR_GENERAL_ERROR = 0x5;
inline constexpr CK_RV CKR_ATTRIBUTE_TYPE_INVALID = 0x12;
inline constexpr CK_RV CKR_ATTRIBUTE_VALUE_INVALID = 0x13;
inline constexpr CK_RV CKR_DATA_LEN_RANGE = 0x21;
inline constexpr CK_RV CKR_ENCRYPTED_DATA_INVALID = 0x40;
inline constexpr CK_RV CKR_ENCRYPTED_DATA_LEN_RANGE = 0x41;
inline constexpr CK_RV CKR_KEY_HANDLE_INVALID = 0x60;
inline constexpr CK_RV CKR_KEY_SIZE_RANGE = 0x62;
inline constexpr CK_RV CKR_KEY_TYPE_INCONSISTENT = 0x63;
inline constexpr CK_RV CKR_KEY_FUNCTION_NOT_PERMITTED = 0x68;
inline constexpr CK_RV CKR_OBJECT_HANDLE_INVALID = 0x82;
inline constexpr CK_RV CKR_OPERATION_ACTIVE = 0x90;
// Also the answer to C_Encrypt or C_Decrypt when the matching Init call has not been made, or when
// its operation has already ended.
inline constexpr CK_RV CKR_OPERATION_NOT_INITIALIZED = 0x91;
inline constexpr CK_RV CKR_SESSION_CLOSED = 0xB0;
inline constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0xB3;
inline constexpr CK_RV CKR_SESSION_PARALLEL_NOT_SUPPORTED = 0xB4;
inline constexpr CK_RV CKR_TEMPLATE_INCOMPLETE = 0xD0;
inline constexpr CK_RV CKR_TEMPLATE_INCONSISTENT = 0xD1;

// Attributes
inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x0;
inline constexpr CK_ATTRIBUTE_TYPE CKA_TOKEN = 0x1;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIVATE = 0x2;  // the test modules' only
// The value is a CK_ULONG such as CKK_RSA, so its length follows the platform's width.
inline constexpr CK_ATTRIBUTE_TYPE CKA_KEY_TYPE = 0x100;
// A free byte string, by convention the same on both halves of a key pair; it is how a private key
// is matched to its public key.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x102;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SENSITIVE = 0x103;  // the test modules' only
inline constexpr CK_ATTRIBUTE_TYPE CKA_ENCRYPT = 0x104;
inline constexpr CK_ATTRIBUTE_TYPE CKA_DECRYPT = 0x105;
// An unsigned big-endian number, as is the public exponent; its byte length gives the size of an
// RSA block.
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODULUS = 0x120;
// A CK_ULONG in bits, given in the public-key template when a pair is generated. A 2048-bit key
// has 256 modulus bytes.
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODULUS_BITS = 0x121;
// Big-endian bytes, not a CK_ULONG: 65537 is 01 00 01.
inline constexpr CK_ATTRIBUTE_TYPE CKA_PUBLIC_EXPONENT = 0x122;

// Object classes and key types
inline constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 0x2;
inline constexpr CK_OBJECT_CLASS CKO_PRIVATE_KEY = 0x3;
// Zero is a real key type, so a zeroed variable cannot be told from RSA; keep track separately of
// whether the value was read. CKM_RSA_PKCS_KEY_PAIR_GEN has the same property.
inline constexpr CK_KEY_TYPE CKK_RSA = 0x0;

// Mechanisms, MGFs and OAEP label sources
inline constexpr CK_MECHANISM_TYPE CKM_RSA_PKCS_KEY_PAIR_GEN = 0x0;
inline constexpr CK_MECHANISM_TYPE CKM_RSA_PKCS = 0x1;  // the test modules' only
// Raw RSA with no padding added or removed: a caller that wants OAEP over it must do the encoding
// or decoding itself.
inline constexpr CK_MECHANISM_TYPE CKM_RSA_X_509 = 0x3;
// Needs a CK_RSA_PKCS_OAEP_PARAMS as its parameter.
inline constexpr CK_MECHANISM_TYPE CKM_RSA_PKCS_OAEP = 0x9;
// The digest mechanisms double as the hashAlg values of the OAEP parameters.
inline constexpr CK_MECHANISM_TYPE CKM_SHA_1 = 0x220;
inline constexpr CK_MECHANISM_TYPE CKM_SHA256 = 0x250;
inline constexpr CK_MECHANISM_TYPE CKM_SHA512 = 0x270;
// MGF values are numbered apart from the digests, so a CKM_ value cannot stand in for its CKG_
// counterpart.
inline constexpr CK_RSA_PKCS_MGF_TYPE CKG_MGF1_SHA1 = 0x1;
inline constexpr CK_RSA_PKCS_MGF_TYPE CKG_MGF1_SHA256 = 0x2;
inline constexpr CK_RSA_PKCS_MGF_TYPE CKG_MGF1_SHA512 = 0x4;
// The source to give even for an empty label.
inline constexpr CK_RSA_PKCS_OAEP_SOURCE_TYPE CKZ_DATA_SPECIFIED = 0x1;

// Users, flags
inline constexpr CK_USER_TYPE CKU_USER = 0x1;
// CK_SLOT_INFO
inline constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x1;
inline constexpr CK_FLAGS CKF_REMOVABLE_DEVICE = 0x2;
inline constexpr CK_FLAGS CKF_HW_SLOT = 0x4;
// C_OpenSession
inline constexpr CK_FLAGS CKF_RW_SESSION = 0x2;
// Must be set in every C_OpenSession call, with CKF_RW_SESSION added for a read-write session: 0x2
// | 0x4 = 0x6. Without it the module answers CKR_SESSION_PARALLEL_NOT_SUPPORTED.
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x4;
// CK_TOKEN_INFO
inline constexpr CK_FLAGS CKF_RNG = 0x1;
inline constexpr CK_FLAGS CKF_WRITE_PROTECTED = 0x2;
// The bit equals CKF_HW_SLOT and CKF_SERIAL_SESSION, and since all are plain CK_FLAGS the compiler
// will not catch a mix-up. Test each flag only against the structure or call named above its
// group.
inline constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x4;
inline constexpr CK_FLAGS CKF_USER_PIN_INITIALIZED = 0x8;
inline constexpr CK_FLAGS CKF_RESTORE_KEY_NOT_NEEDED = 0x20;
inline constexpr CK_FLAGS CKF_CLOCK_ON_TOKEN = 0x40;
// The PIN is entered on the device itself, and C_Login is then called with a null PIN.
inline constexpr CK_FLAGS CKF_PROTECTED_AUTHENTICATION_PATH = 0x100;
inline constexpr CK_FLAGS CKF_DUAL_CRYPTO_OPERATIONS = 0x200;
inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x400;
inline constexpr CK_FLAGS CKF_SECONDARY_AUTHENTICATION = 0x800;
// Set after a wrong PIN since the last good login; the next two mark the last try before locking,
// and the lock itself.
inline constexpr CK_FLAGS CKF_USER_PIN_COUNT_LOW = 0x10000;
inline constexpr CK_FLAGS CKF_USER_PIN_FINAL_TRY = 0x20000;
inline constexpr CK_FLAGS CKF_USER_PIN_LOCKED = 0x40000;
inline constexpr CK_FLAGS CKF_USER_PIN_TO_BE_CHANGED = 0x80000;
inline constexpr CK_FLAGS CKF_SO_PIN_COUNT_LOW = 0x100000;
inline constexpr CK_FLAGS CKF_SO_PIN_FINAL_TRY = 0x200000;
inline constexpr CK_FLAGS CKF_SO_PIN_LOCKED = 0x400000;
inline constexpr CK_FLAGS CKF_SO_PIN_TO_BE_CHANGED = 0x800000;
inline constexpr CK_FLAGS CKF_ERROR_STATE = 0x1000000;
// CK_MECHANISM_INFO
inline constexpr CK_FLAGS CKF_HW = 0x1;
// In CK_MECHANISM_INFO these bits say what the mechanism can be used for. 0x100 means
// CKF_PROTECTED_AUTHENTICATION_PATH in a token's flags.
inline constexpr CK_FLAGS CKF_ENCRYPT = 0x100;
inline constexpr CK_FLAGS CKF_DECRYPT = 0x200;
inline constexpr CK_FLAGS CKF_GENERATE_KEY_PAIR = 0x10000;

// Function types of the 23 entry points the tool uses. Cryptoki modules on
// Windows use the default C calling convention, as do Unix modules.
extern "C" {
using CK_C_Initialize = CK_RV (*)(CK_VOID_PTR pInitArgs);
using CK_C_Finalize = CK_RV (*)(CK_VOID_PTR pReserved);
using CK_C_GetSlotList = CK_RV (*)(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount);
using CK_C_GetSlotInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo);
using CK_C_GetTokenInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo);
using CK_C_OpenSession = CK_RV (*)(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                                   CK_NOTIFY Notify, CK_SESSION_HANDLE* phSession);
using CK_C_CloseSession = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_GetMechanismList = CK_RV (*)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE* pMechanismList,
                                        CK_ULONG* pulCount);
using CK_C_GetMechanismInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* pInfo);
using CK_C_Login = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin,
                             CK_ULONG ulPinLen);
using CK_C_GenerateKeyPair = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                       CK_ATTRIBUTE* pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                       CK_ATTRIBUTE* pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                       CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey);
using CK_C_EncryptInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
using CK_C_Encrypt = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                               CK_BYTE* pEncryptedData, CK_ULONG* pulEncryptedDataLen);
using CK_C_DecryptInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
using CK_C_Decrypt = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedData, CK_ULONG ulEncryptedDataLen,
                               CK_BYTE* pData, CK_ULONG* pulDataLen);
using CK_C_DecryptUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedPart,
                                     CK_ULONG ulEncryptedPartLen, CK_BYTE* pPart, CK_ULONG* pulPartLen);
using CK_C_DecryptFinal = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE* pLastPart, CK_ULONG* pulLastPartLen);
using CK_C_DestroyObject = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
using CK_C_FindObjectsInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
using CK_C_FindObjects = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                                   CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount);
using CK_C_FindObjectsFinal = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_GetAttributeValue = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                         CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
using CK_C_GetSessionInfo = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo);
}

// The function list that C_GetFunctionList hands out: the version, then 68
// entry points in the order of the v2.x standard. v3.0 modules hand out the
// same layout from C_GetFunctionList. The tool calls only the entries with a
// real type here; the others only keep their places, so any pointer type of
// the same size serves for them.
extern "C" {
using CK_C_GetInfo = CK_RV (*)(CK_INFO* pInfo);
using CK_NOT_CALLED = void (*)();

// Declared ahead because the reference is circular: CK_C_GetFunctionList names the structure, and
// the structure has a member of that type.
struct CK_FUNCTION_LIST;
using CK_C_GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST** ppFunctionList);
}

#include "platform/cryptoki_pack_begin.h"

// Position alone ties a member to its function, so an entry must not be added, removed or moved.
// On 32-bit Windows C_GetSlotList, the fifth pointer, sits at 2 + 4 * 4 = 18; one entry too few
// before it would call its neighbour instead.
struct CK_FUNCTION_LIST {
  CK_VERSION version;
  CK_C_Initialize C_Initialize;
  CK_C_Finalize C_Finalize;
  CK_C_GetInfo C_GetInfo;
  // The list contains the function that hands it out, so the type of this member needs only the
  // forward declaration above.
  CK_C_GetFunctionList C_GetFunctionList;
  CK_C_GetSlotList C_GetSlotList;
  CK_C_GetSlotInfo C_GetSlotInfo;
  CK_C_GetTokenInfo C_GetTokenInfo;
  CK_C_GetMechanismList C_GetMechanismList;
  CK_C_GetMechanismInfo C_GetMechanismInfo;
  // To start using such an entry, replace its type with the function's true one; the size stays
  // the same and no later member moves. Calling through CK_NOT_CALLED would pass no arguments.
  CK_NOT_CALLED C_InitToken;
  CK_NOT_CALLED C_InitPIN;
  CK_NOT_CALLED C_SetPIN;
  CK_C_OpenSession C_OpenSession;
  CK_C_CloseSession C_CloseSession;
  CK_NOT_CALLED C_CloseAllSessions;
  CK_C_GetSessionInfo C_GetSessionInfo;
  CK_NOT_CALLED C_GetOperationState;
  CK_NOT_CALLED C_SetOperationState;
  CK_C_Login C_Login;
  CK_NOT_CALLED C_Logout;
  CK_NOT_CALLED C_CreateObject;
  CK_NOT_CALLED C_CopyObject;
  CK_C_DestroyObject C_DestroyObject;
  CK_NOT_CALLED C_GetObjectSize;
  CK_C_GetAttributeValue C_GetAttributeValue;
  CK_NOT_CALLED C_SetAttributeValue;
  CK_C_FindObjectsInit C_FindObjectsInit;
  CK_C_FindObjects C_FindObjects;
  CK_C_FindObjectsFinal C_FindObjectsFinal;
  CK_C_EncryptInit C_EncryptInit;
  CK_C_Encrypt C_Encrypt;
  CK_NOT_CALLED C_EncryptUpdate;
  CK_NOT_CALLED C_EncryptFinal;
  CK_C_DecryptInit C_DecryptInit;
  CK_C_Decrypt C_Decrypt;
  // The multi-part route, ended by C_DecryptFinal, is an alternative to a single C_Decrypt after
  // C_DecryptInit; the two are not mixed in one operation.
  CK_C_DecryptUpdate C_DecryptUpdate;
  CK_C_DecryptFinal C_DecryptFinal;
  CK_NOT_CALLED C_DigestInit;
  CK_NOT_CALLED C_Digest;
  CK_NOT_CALLED C_DigestUpdate;
  CK_NOT_CALLED C_DigestKey;
  CK_NOT_CALLED C_DigestFinal;
  CK_NOT_CALLED C_SignInit;
  CK_NOT_CALLED C_Sign;
  CK_NOT_CALLED C_SignUpdate;
  CK_NOT_CALLED C_SignFinal;
  CK_NOT_CALLED C_SignRecoverInit;
  CK_NOT_CALLED C_SignRecover;
  CK_NOT_CALLED C_VerifyInit;
  CK_NOT_CALLED C_Verify;
  CK_NOT_CALLED C_VerifyUpdate;
  CK_NOT_CALLED C_VerifyFinal;
  CK_NOT_CALLED C_VerifyRecoverInit;
  CK_NOT_CALLED C_VerifyRecover;
  CK_NOT_CALLED C_DigestEncryptUpdate;
  CK_NOT_CALLED C_DecryptDigestUpdate;
  CK_NOT_CALLED C_SignEncryptUpdate;
  CK_NOT_CALLED C_DecryptVerifyUpdate;
  CK_NOT_CALLED C_GenerateKey;
  CK_C_GenerateKeyPair C_GenerateKeyPair;
  CK_NOT_CALLED C_WrapKey;
  CK_NOT_CALLED C_UnwrapKey;
  CK_NOT_CALLED C_DeriveKey;
  CK_NOT_CALLED C_SeedRandom;
  CK_NOT_CALLED C_GenerateRandom;
  CK_NOT_CALLED C_GetFunctionStatus;
  CK_NOT_CALLED C_CancelFunction;
  // The 68th pointer, at 2 + 67 * 4 = 270 on 32-bit Windows, which ends the structure at 274.
  CK_NOT_CALLED C_WaitForSlotEvent;
};

#include "platform/cryptoki_pack_end.h"

// Windows: the 2-byte version, then the 68 pointers with no padding between.
// Elsewhere: the version padded to a pointer's alignment, then the pointers.
static_assert(!(platform_windows_binding && platform_pointer_is_32_bit) || sizeof(CK_FUNCTION_LIST) == 274);
// 2 + 68 * 8 = 546. These checks catch a wrong number of entries or lost packing, but not two
// entries swapped.
static_assert(!(platform_windows_binding && !platform_pointer_is_32_bit) || sizeof(CK_FUNCTION_LIST) == 546);
// The version takes a whole pointer's space here: 8 + 544 = 552 bytes with 8-byte pointers, 4 +
// 272 = 276 with 4-byte ones.
static_assert(platform_windows_binding ||
              sizeof(CK_FUNCTION_LIST) == sizeof(void*) + 68 * sizeof(void*));

"""A virtual card that OpenSC reads as a token at once: vsmartcard's ISO 7816
card with a minimal PKCS#15 application in it (an ODF naming one empty
certificate directory, and a TokenInfo), so that OpenSC, limited to its
default card driver, binds it with a few exchanges and lists a token named
"Virtual Token". Without the application OpenSC tries every card driver it
has on the card, about 13 s of exchanges with this Python card, and then
lists a slot whose token it does not recognise.

Connects to the virtual reader on localhost's port 0x8C7B, prints the moment
of the connection (milliseconds since 1970), and answers until it is killed.
Needs vsmartcard's package (and Crypto, as the card imports it) on the path.
"""
import time

import virtualsmartcard.TLVutils as tlvutils
from virtualsmartcard.SmartcardFilesystem import DF, TransparentStructureEF
from virtualsmartcard.VirtualSmartcard import VirtualICC


def pack(tlv_data, recalculate_length=False):
    """vsmartcard 3.3's TLV packer, whose last step joins the bytes of one
    bytes object and fails on any SELECT that asks for the file's control
    information (OpenSC's always do); the same encoding, returned whole."""
    result = b""
    for data in tlv_data:
        tag, length, value = data[:3]
        if tag in (0xFF, 0x00):
            result += bytes([tag])
            continue
        if not isinstance(value, bytes):
            value = pack(value, recalculate_length)
        if recalculate_length:
            length = len(value)
        encoded_tag = tag.to_bytes(max(1, (tag.bit_length() + 7) // 8), "big")
        if length < 0x7F:
            encoded_length = bytes([length])
        else:
            encoded_length = length.to_bytes((length.bit_length() + 7) // 8, "big")
            encoded_length = bytes([0x80 | len(encoded_length)]) + encoded_length
        result += encoded_tag + encoded_length + value
    return result


tlvutils.pack = pack


def tlv(tag, value):
    assert len(value) < 0x80
    return bytes([tag, len(value)]) + value


# The ODF: one certificate directory ([4] Path) at 3F00/5015/4401.
odf = tlv(0xA4, tlv(0x30, tlv(0x04, bytes.fromhex("3F0050154401"))))
# The TokenInfo: version 0, a serial number, the manufacturer, the label
# ([0]) and the token flags (read-only).
token_info = tlv(0x30, tlv(0x02, b"\x00") + tlv(0x04, bytes.fromhex("0102030405060708"))
                 + tlv(0x0C, b"vsmartcard") + tlv(0x80, b"Virtual Token")
                 + tlv(0x03, b"\x07\x80"))

card = VirtualICC(None, "iso7816", "localhost", 0x8C7B)
print(int(time.time() * 1000), flush=True)
application = DF(parent=card.os.mf, fid=0x5015)
card.os.mf.append(application)
application.append(TransparentStructureEF(parent=application, fid=0x5031, data=odf))
application.append(TransparentStructureEF(parent=application, fid=0x5032, data=token_info))
application.append(TransparentStructureEF(parent=application, fid=0x4401, data=b"\x00"))
card.run()

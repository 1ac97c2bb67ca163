# The kit's container modules: the deflate decoder and the CRC-32 as modules
# of their own (the archiver, the packer and the multi-volume reader import
# them), the PKZIP archiver, the mail extractor and the packer of the kit's
# packed format; a faulty archiver that never ends, for the engine's bound.
lyr_add_base_module(containers_inflate SOURCE inflate/kit_inflate.c DEPENDS inflate/kit_inflate.h)
lyr_add_base_module(containers_crc SOURCE modules/containers_crc.c)
lyr_add_base_module(containers_zip SOURCE modules/containers_zip.c IMPORTS _kit_inflate_stream _kit_crc32
    DEPENDS inflate/kit_inflate.h)
lyr_add_base_module(containers_pack SOURCE modules/containers_pack.c IMPORTS _kit_inflate _kit_crc32)
lyr_add_base_module(containers_mail SOURCE modules/containers_mail.c)
lyr_add_base_module(containers_volumes SOURCE modules/containers_volumes.c IMPORTS _kit_crc32)
lyr_add_base_module(containers_embedded SOURCE modules/containers_embedded.c)
lyr_add_base_module(containers_stuck SOURCE modules/containers_stuck.c)

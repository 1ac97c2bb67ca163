# The kit's container modules: the deflate decoder as a module of its own
# (the archiver and the packer import it), the PKZIP archiver, the mail
# extractor and the packer of the kit's packed format.
lyr_add_base_module(containers_inflate SOURCE inflate/kit_inflate.c)
lyr_add_base_module(containers_zip SOURCE modules/containers_zip.c IMPORTS _kit_inflate)
lyr_add_base_module(containers_pack SOURCE modules/containers_pack.c IMPORTS _kit_inflate)
lyr_add_base_module(containers_mail SOURCE modules/containers_mail.c)
lyr_add_base_module(containers_volumes SOURCE modules/containers_volumes.c)
lyr_add_base_module(containers_embedded SOURCE modules/containers_embedded.c)
lyr_add_base_module(containers_stuck SOURCE modules/containers_stuck.c)

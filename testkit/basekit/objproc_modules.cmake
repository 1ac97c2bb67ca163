# The kit's modules for object processing: the standard entry points, a file
# infection with a real cure, a boot-record infection, and a cure that never
# works (for the engine's bound on cure passes).
lyr_add_base_module(objproc_entries SOURCE modules/objproc_entries.c)
lyr_add_base_module(objproc_appended SOURCE modules/objproc_appended.c)
lyr_add_base_module(objproc_boot SOURCE modules/objproc_boot.c)
lyr_add_base_module(objproc_stubborn SOURCE modules/objproc_stubborn.c)
lyr_add_base_module(objproc_corrupted SOURCE modules/objproc_corrupted.c)
lyr_add_base_module(objproc_slow SOURCE modules/objproc_slow.c)

# Test modules of signature matching and of the engine functions base code calls.
lyr_add_base_module(engine_calls SOURCE modules/engine_calls.c)
lyr_add_base_module(page_answer SOURCE modules/page_answer.c)
lyr_add_base_module(match_entry_points SOURCE modules/match_entry_points.c)

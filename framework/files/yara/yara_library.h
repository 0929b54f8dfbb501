#pragma once

// libyara's C interface without the macros its header defines for writing
// YARA modules (get_string, parent, module, return_string ...): lower-case,
// function-like and object-like names that would rewrite any later code using
// them, such as nlohmann's JSON parser, in every source that includes a YARA
// header first. This code writes no YARA modules. Include this, not <yara.h>.
#include <yara.h>

#undef module_declarations
#undef module_load
#undef module_unload
#undef module_initialize
#undef module_finalize
#undef begin_declarations
#undef end_declarations
#undef begin_struct
#undef begin_struct_array
#undef begin_struct_dictionary
#undef end_struct
#undef end_struct_array
#undef end_struct_dictionary
#undef declare_integer
#undef declare_integer_array
#undef declare_integer_dictionary
#undef declare_float
#undef declare_float_array
#undef declare_float_dictionary
#undef declare_string
#undef declare_string_array
#undef declare_string_dictionary
#undef declare_function
#undef define_function
#undef sized_string_argument
#undef string_argument
#undef integer_argument
#undef float_argument
#undef regexp_argument
#undef module
#undef parent
#undef scan_context
#undef foreach_memory_block
#undef first_memory_block
#undef is_undefined
#undef get_object
#undef get_integer
#undef get_float
#undef get_string
#undef set_integer
#undef set_float
#undef set_sized_string
#undef set_string
#undef return_integer
#undef return_float
#undef return_string

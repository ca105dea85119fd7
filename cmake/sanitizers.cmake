# QUELBAR_SANITIZE=address adds AddressSanitizer with UndefinedBehaviorSanitizer;
# QUELBAR_SANITIZE=thread adds ThreadSanitizer. Applied to everything we build.
if(QUELBAR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUELBAR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUELBAR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUELBAR_SANITIZE must be empty, address or thread")
endif()

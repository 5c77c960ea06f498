# Warnings, hardening and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(VELMORA_WERROR)
  add_compile_options(-Werror)
endif()

# The program holds OAuth tokens: keep the usual hardening on.
add_compile_options(-fstack-protector-strong)
if(NOT VELMORA_SANITIZE)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(-pie -Wl,-z,relro,-z,now)

# Without vptr: JavaScriptCore, built without RTTI, releases its shared pointers through the
# libstdc++ code instantiated in the program, whose check then cannot know the object's type.
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORA_TSAN)
  # ThreadSanitizer does not model fences; Asio's handler fences sit beside the scheduler's
  # mutexes, which order the same accesses, so the build drops them.
  add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

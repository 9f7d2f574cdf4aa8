# Warnings for every target of the project.
add_compile_options(-Wall -Wextra)
# The lock-free lists swap a tagged head with one 16-byte compare-and-swap.
add_compile_options(-mcx16)

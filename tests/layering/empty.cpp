// The translation unit of the layering tests: what they check comes in through -include.

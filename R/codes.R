# The modes of the native routines (see R/native.R) by name: R code uses these names, never the
# bare numbers. This file collates before the files that build tables from it (R/family.R).
# An output code selects the output activation and, in training, the loss that goes with it:
# identity (squared error), sigmoid (binary cross-entropy), softmax (categorical cross-entropy),
# survival (identity output, trained with the objective that `survival_variants` selects) and
# exp (Poisson). At prediction the identity gives any network's output before its activation.
output_codes <- c(identity = 0L, sigmoid = 1L, softmax = 2L, survival = 3L, exp = 4L)
survival_variants <- c(cox = 0L, discrete_time = 1L)
# The learning-rate schedules training knows by name; it keeps the rate constant for any other.
lr_schedules <- c("constant", "cosine", "step")

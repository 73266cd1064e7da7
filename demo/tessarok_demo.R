# Prediction from a stored model: a logistic regression fitted by glm() on mtcars is written as
# a one-layer tessarok model list and applied by the native prediction routine.
library(tessarok)

fit <- glm(am ~ wt + hp, data = mtcars, family = binomial())
x <- as.matrix(mtcars[, c("wt", "hp")])
column <- function(v) matrix(as.numeric(v), ncol = 1L)
model <- list(
  weights = list(column(coef(fit)[c("wt", "hp")])),
  biases = list(column(coef(fit)[["(Intercept)"]])),
  gamma = list(), beta = list(), running_mean = list(), running_var = list(),
  residual_weights = list(), residual_biases = list(), gate_weights = list(), gate_biases = list(),
  interaction_weights = column(numeric(0)), interaction_biases = column(numeric(0)),
  proj_weights = matrix(numeric(0), 0, 0), proj_biases = column(numeric(0)),
  group_weights = list()
)
p <- tessarok:::predict_native(model, x, list(output_code = 1L))
cat("Probability of a manual gearbox, first six cars:\n")
print(round(cbind(tessarok = p[1:6, 1], glm = fitted(fit)[1:6]), 6))
cat(sprintf("Largest difference from glm over all %d cars: %.3g\n", nrow(x),
            max(abs(p[, 1] - fitted(fit)))))

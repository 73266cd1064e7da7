# A walk through tessarok on data sets that ship with R and its recommended packages: each
# model is trained on part of the rows and judged on the rest against a trivial baseline.
library(tessarok)
library(survival)

section <- function(title) cat("\n==== ", title, " ====\n", sep = "")
report <- function(fit, metric, model, baseline) {
  best <- vapply(fit$members, `[[`, numeric(1), "best_epoch")
  cat(sprintf("%s, %d network(s): best epochs %s\n", fit$family, length(fit$members),
              paste(best, collapse = ", ")))
  cat(sprintf("held-out %s: tessarok %.3f, baseline %.3f\n", metric, model, baseline))
}
split_rows <- function(n, share = 0.25) sort(sample.int(n, round(share * n)))

# ---------------------------------------------------------------------------------------------
section("Regression: median house value of Boston tracts (MASS::Boston)")
set.seed(1)
boston <- MASS::Boston
test <- split_rows(nrow(boston))
fit <- tessarok(medv ~ ., data = boston[-test, ])
print(fit)
rmse <- function(p, y) sqrt(mean((p - y)^2))
report(fit, "RMSE", rmse(predict(fit, boston[test, ]), boston$medv[test]),
       rmse(mean(boston$medv[-test]), boston$medv[test]))
cat("first held-out tracts:\n")
print(data.frame(observed = boston$medv[test][1:5],
                 predicted = round(predict(fit, boston[test[1:5], ]), 1)))

# ---------------------------------------------------------------------------------------------
section("Multiclass classification: glass fragments (MASS::fgl, 6 types)")
set.seed(2)
glass <- MASS::fgl
test <- split_rows(nrow(glass))
fit <- tessarok(type ~ ., data = glass[-test, ], hidden = c(64, 32), dropout = 0.1)
majority <- names(which.max(table(glass$type[-test])))
report(fit, "accuracy", mean(predict(fit, glass[test, ]) == glass$type[test]),
       mean(glass$type[test] == majority))
cat("class probabilities of three held-out fragments:\n")
print(cbind(round(predict(fit, glass[test[1:3], ], type = "prob"), 3),
            observed = glass$type[test[1:3]]))

# ---------------------------------------------------------------------------------------------
section("Poisson counts with an exposure offset: UK drivers killed per month (Seatbelts)")
set.seed(4)
seatbelts <- data.frame(as.data.frame(Seatbelts),
                        month = factor(month.abb[cycle(Seatbelts)], levels = month.abb))
test <- split_rows(nrow(seatbelts))
fit <- tessarok(DriversKilled ~ PetrolPrice + law + month + offset(log(kms)),
                data = seatbelts[-test, ], family = "poisson")
deviance <- function(mu, y) 2 * sum(ifelse(y > 0, y * log(y / mu), 0) - (y - mu))
rate <- sum(seatbelts$DriversKilled[-test]) / sum(seatbelts$kms[-test])
report(fit, "Poisson deviance", deviance(predict(fit, seatbelts[test, ]),
                                          seatbelts$DriversKilled[test]),
       deviance(rate * seatbelts$kms[test], seatbelts$DriversKilled[test]))
cat("the offset is read from new rows: twice the distance, twice the expected deaths:\n")
one_month <- seatbelts[test[1], ]
print(c(as_driven = predict(fit, one_month),
        doubled = predict(fit, transform(one_month, kms = 2 * kms))))

# ---------------------------------------------------------------------------------------------
section("Group terms: chick weights with one learned term per chick (ChickWeight)")
set.seed(5)
chicks <- as.data.frame(ChickWeight)
test <- split_rows(nrow(chicks))
with_groups <- tessarok(weight ~ Time + Diet, data = chicks[-test, ], groups = "Chick")
without <- tessarok(weight ~ Time + Diet, data = chicks[-test, ])
report(with_groups, "RMSE", rmse(predict(with_groups, chicks[test, ]), chicks$weight[test]),
       rmse(predict(without, chicks[test, ]), chicks$weight[test]))
cat("(baseline here: the same network without the chick terms; an unseen chick gets no term)\n")

# ---------------------------------------------------------------------------------------------
section("Survival: primary biliary cholangitis (survival::pbc)")
set.seed(6)
pbc_data <- na.omit(pbc[, c("time", "status", "age", "bili", "albumin", "protime", "edema",
                            "ascites", "hepato")])
pbc_data$dead <- as.numeric(pbc_data$status == 2)
pbc_data$status <- NULL
pbc_data$bili <- log(pbc_data$bili)
test <- split_rows(nrow(pbc_data))
concordance_of <- function(risk) {
  concordance(Surv(time, dead) ~ risk, data = pbc_data[test, ], reverse = TRUE)$concordance
}
years <- c(1, 3, 5) * 365.25

cox <- tessarok(Surv(time, dead) ~ ., data = pbc_data[-test, ])
report(cox, "concordance", concordance_of(predict(cox, pbc_data[test, ], type = "risk")), 0.5)
cat("Cox survival at 1, 3 and 5 years (Breslow baseline), three held-out patients:\n")
print(round(predict(cox, pbc_data[test[1:3], ], type = "survival", times = years), 3))

discrete <- tessarok(Surv(time, dead) ~ ., data = pbc_data[-test, ],
                     family = "discrete_survival")
curves <- predict(discrete, pbc_data[test, ])
report(discrete, "concordance", concordance_of(-rowSums(curves)), 0.5)
cat("discrete-time survival at 1, 3 and 5 years, the same patients:\n")
print(round(predict(discrete, pbc_data[test[1:3], ], times = years), 3))
cat("(baseline: a model without predictors ties every pair, concordance 0.5)\n")

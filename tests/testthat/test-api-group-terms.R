# tidy() gives the term each network learned for each group level, and their mean: the terms
# must be the ones predictions add, on the scale a user reads them.

regions_data <- function() {
  set.seed(3)
  d <- data.frame(age = runif(300, 20, 70), exposure = runif(300, 0.2, 1),
                  region = sample(c("north", "south", "west"), 300, replace = TRUE))
  d$count <- rpois(300, d$exposure * c(north = 0.5, south = 1, west = 2)[d$region])
  d
}

fit_regions <- function(formula, ...) {
  set.seed(1)
  suppressWarnings(tessarok(formula, data = regions_data(), groups = "region", hidden = 4L,
                            epochs = 10L, learning_rate = 0.01, progress = FALSE, ...))
}

test_that("tidy() gives every network's term of each level and their mean", {
  skip_if_not_installed("generics")
  fit <- fit_regions(count ~ age + offset(log(exposure)), family = "poisson")
  expect_identical(fit$ensemble$size, 10L)
  terms <- generics::tidy(fit)
  expect_named(terms, c("group", "level", "term", paste0("network_", 1:10)))
  expect_identical(terms$level, c("north", "south", "west"))
  for (i in 1:10) {
    expect_identical(terms[[paste0("network_", i)]],
                     network_of(fit, i)$network$group_weights[[1]][, 1])
  }
  expect_equal(terms$term, rowMeans(as.matrix(terms[4:13])))
  relativities <- generics::tidy(fit, exponentiate = TRUE)
  expect_equal(relativities$term, exp(terms$term))
  expect_equal(relativities$network_2, exp(terms$network_2))

  # A network's relativities are what its predictions show between levels, all else equal.
  one <- ensemble_members(fit)[[2]]
  rows <- regions_data()[rep(1, 3), ]
  rows$region <- terms$level
  rates <- predict(one, rows)
  expect_equal(rates / rates[1], relativities$network_2 / relativities$network_2[1])
})

test_that("terms are in the units of the response for gaussian fits, per output for several", {
  skip_if_not_installed("generics")
  single <- fit_regions(age ~ exposure, ensemble = 1L)
  rows <- regions_data()[rep(1, 3), ]
  rows$region <- c("north", "south", "west")
  terms <- generics::tidy(single)
  expect_equal(predict(single, rows) - predict(single, rows)[1], terms$term - terms$term[1])

  d <- transform(iris, region = rep(c("a", "b", "c"), 50))
  set.seed(1)
  classes <- suppressWarnings(tessarok(Species ~ Sepal.Length, data = d, groups = "region",
                                       hidden = 4L, epochs = 3L, progress = FALSE))
  terms <- generics::tidy(classes)
  expect_identical(nrow(terms), 9L)
  expect_identical(unique(terms$output), levels(iris$Species))
  expect_identical(terms$network_3[terms$output == "virginica"],
                   network_of(classes, 3)$network$group_weights[[1]][, 3])
})

test_that("tidy() reads the group terms of every family, one network or three", {
  skip_if_not_installed("generics")
  pbc <- pbc_complete()
  pbc$stage <- rep_len(c("early", "middle", "late"), nrow(pbc))
  cases <- list(
    binomial = list(formula = factor(ascites) ~ age + bili, outputs = 1L),
    cox = list(formula = survival::Surv(time, dead) ~ age + bili, outputs = 1L),
    discrete_survival = list(formula = survival::Surv(time, dead) ~ age + bili,
                             family = "discrete_survival", time_grid = c(1000, 2000, 3000),
                             outputs = 3L)
  )
  for (family in names(cases)) {
    case <- cases[[family]]
    for (k in c(1L, 3L)) {
      set.seed(1)
      fit <- suppressWarnings(tessarok(case$formula, data = pbc, family = case$family,
                                       time_grid = case$time_grid, groups = "stage",
                                       hidden = 4L, epochs = 3L, ensemble = k,
                                       progress = FALSE))
      info <- paste(family, k)
      expect_identical(fit$family, family, info = info)
      terms <- generics::tidy(fit, exponentiate = TRUE)
      expect_identical(nrow(terms), 3L * case$outputs, info = info)
      expect_identical(sum(startsWith(names(terms), "network_")), k, info = info)
      expect_equal(terms[[paste0("network_", k)]],
                   exp(as.vector(network_of(fit, k)$network$group_weights[[1]])), info = info)
      if (case$outputs > 1L) expect_identical(unique(terms$output), c("1000", "2000", "3000"))
    }
  }
})

test_that("tidy() refuses a fit without group terms and a meaningless exponent", {
  skip_if_not_installed("generics")
  plain <- quick_fit(mpg ~ wt, data = mtcars)
  grouped <- quick_fit(mpg ~ wt, data = transform(mtcars, cyl = factor(cyl)), groups = "cyl")
  expect_user_errors(fun = "tidy", list(
    no_groups = quote(generics::tidy(plain)),
    gaussian_exponent = quote(generics::tidy(grouped, exponentiate = TRUE)),
    unknown_argument = quote(generics::tidy(grouped, conf.int = TRUE))
  ))
})

# Small model lists and an independent R implementation of the inference pass, used as the
# oracle for predictions. It is written for clarity (row by row where that is plainest), not
# in the shape of the native code.

col_matrix <- function(v) matrix(as.numeric(v), ncol = 1L)
no_matrix <- function() matrix(numeric(0), 0L, 0L)
no_column <- function() matrix(numeric(0), 0L, 1L)

# A random model list for `p` inputs, hidden widths `hidden` and `k` outputs with the given
# options switched on. Draws from R's generator, so callers set the seed.
random_model <- function(p, hidden, k, residual = FALSE, gates = FALSE, interaction = FALSE,
                         projection_dim = 0L, group_levels = integer(0)) {
  d0 <- if (projection_dim > 0) projection_dim else p
  sizes <- c(d0, hidden, k)
  n_layers <- length(sizes) - 1L
  rand <- function(r, c) matrix(round(rnorm(r * c), 2), r, c)
  # Every element of the model list, in its order, starts as an empty list; the loops and the
  # single values below fill them.
  model <- lapply(tessarok:::model_fields, function(extent) list())
  for (l in seq_len(n_layers)) {
    d_in <- sizes[l]; d_out <- sizes[l + 1L]
    model$weights[[l]] <- rand(d_in, d_out)
    model$biases[[l]] <- col_matrix(round(rnorm(d_out), 2))
    if (l == n_layers) break
    model$gamma[[l]] <- col_matrix(round(runif(d_out, 0.5, 1.5), 2))
    model$beta[[l]] <- col_matrix(round(rnorm(d_out), 2))
    model$running_mean[[l]] <- col_matrix(round(rnorm(d_out), 2))
    model$running_var[[l]] <- col_matrix(round(runif(d_out, 0.2, 2), 2))
    widths_differ <- residual && d_in != d_out
    model$residual_weights[[l]] <- if (widths_differ) rand(d_in, d_out) else no_matrix()
    model$residual_biases[[l]] <- if (widths_differ) col_matrix(round(rnorm(d_out), 2)) else
      no_column()
    model$gate_weights[[l]] <- if (gates) rand(d_out, d_out) else no_matrix()
    model$gate_biases[[l]] <- if (gates) col_matrix(round(rnorm(d_out), 2)) else no_column()
  }
  model$interaction_weights <- if (interaction) col_matrix(round(rnorm(d0, sd = 0.5), 2)) else
    no_column()
  model$interaction_biases <- if (interaction) col_matrix(round(rnorm(d0), 2)) else no_column()
  model$proj_weights <- if (projection_dim > 0) rand(p, d0) else no_matrix()
  model$proj_biases <- if (projection_dim > 0) col_matrix(round(rnorm(d0), 2)) else no_column()
  model$group_weights <- lapply(group_levels, function(levels) rand(levels, k))
  model
}

add_row <- function(m, v) sweep(m, 2L, as.numeric(v), "+")

reference_predict <- function(model, x, options, offset = NULL, group_index = list()) {
  sigmoid <- function(z) 1 / (1 + exp(-z))
  a <- x
  if (isTRUE(options$projection_dim > 0)) a <- add_row(a %*% model$proj_weights, model$proj_biases)
  if (isTRUE(options$interaction)) {
    s <- drop(a %*% model$interaction_weights)
    a <- add_row(a * s + a, model$interaction_biases)
  }
  n_layers <- length(model$weights)
  for (l in seq_len(n_layers - 1L)) {
    skip <- a
    z <- add_row(a %*% model$weights[[l]], model$biases[[l]])
    if (isTRUE(options$batch_norm)) {
      z <- sweep(z, 2L, as.numeric(model$running_mean[[l]]), "-")
      z <- sweep(z, 2L, sqrt(as.numeric(model$running_var[[l]]) + 1e-5), "/")
      z <- add_row(sweep(z, 2L, as.numeric(model$gamma[[l]]), "*"), model$beta[[l]])
    }
    a <- pmax(z, 0)
    if (isTRUE(options$gates)) {
      a <- a * sigmoid(add_row(a %*% model$gate_weights[[l]], model$gate_biases[[l]]))
    }
    if (isTRUE(options$residual)) {
      a <- a + if (length(model$residual_weights[[l]]) == 0) skip else
        add_row(skip %*% model$residual_weights[[l]], model$residual_biases[[l]])
    }
  }
  z <- add_row(a %*% model$weights[[n_layers]], model$biases[[n_layers]])
  if (length(offset)) z <- z + offset
  for (g in seq_along(group_index)) {
    for (j in seq_along(group_index[[g]])) {
      level <- group_index[[g]][j]
      if (!is.na(level) && level >= 0) z[j, ] <- z[j, ] + model$group_weights[[g]][level + 1L, ]
    }
  }
  switch(as.character(options$output_code),
         "0" = z, "3" = z,
         "1" = sigmoid(z),
         "4" = with(as.list(tessarok:::poisson_log_mean_range), exp(pmin(pmax(z, lower), upper))),
         { e <- exp(z - apply(z, 1L, max)); e / rowSums(e) })
}
